/*
 * Compares complete log lines, first without and then with escape sequences, and finally what
 * reaches a file. The first two tests give the logger a null file, which is enough because they
 * only call Format. The last one logs into a memory stream and reads the bytes back.
 */
#include "nexil/ui/log.h"

#include <stdio.h>

#include <gtest/gtest.h>

namespace nexil::ui {
namespace {

TEST(Log, PlainLines) {
  Logger log("nexil install", Stock(true), nullptr);
  EXPECT_EQ(log.Format(Level::Error, "run it from an nexil checkout", {}, Profile::NoTTY),
            " ERROR  nexil install: run it from an nexil checkout\n");
  // The number prints bare, the path is quoted for its blank, and the empty value appears as "".
  EXPECT_EQ(log.Format(Level::Warn, "slow", {{"step", 5}, {"path", "/tmp/a b"}, {"empty", ""}}, Profile::NoTTY),
            " WARN  nexil install: slow step=5 path=\"/tmp/a b\" empty=\"\"\n");
  EXPECT_EQ(log.Format(Level::Info, "ok", {{"q", "say \"hi\"\n"}, {"eq", "a=b"}}, Profile::NoTTY),
            " INFO  nexil install: ok q=\"say \\\"hi\\\"\\n\" eq=\"a=b\"\n");
  EXPECT_EQ(log.Format(Level::Fatal, "boom", {}, Profile::NoTTY), " FATAL  nexil install: boom\n");
  EXPECT_EQ(log.Format(Level::Debug, "hidden", {}, Profile::NoTTY), "");  // level info drops debug
  // Without prefix and message just the badge " INFO " and " k=v" remain, hence the two blanks.
  EXPECT_EQ(Logger("", Stock(true), nullptr).Format(Level::Info, "", {{"k", "v"}}, Profile::NoTTY), " INFO  k=v\n");
}

TEST(Log, Styles) {
  Theme t = Stock(true);
  Logger log("nexil", t, nullptr);
  // The badge's padding cells carry the background only, while the level name also has bold and
  // the text colour.
  EXPECT_EQ(log.Format(Level::Error, "bad", {{"k", "v"}}, Profile::TrueColor),
            // badge: OnError on Error, bold, padded
            "\x1b[48;2;255;87;125m \x1b[0m\x1b[1;38;2;255;250;241;48;2;255;87;125mERROR\x1b[0m\x1b[48;2;255;87;125m \x1b[0m"
            // prefix Muted, message Text
            " \x1b[38;2;133;131;146mnexil:\x1b[0m \x1b[38;2;223;219;221mbad\x1b[0m"
            // key and separator Faint, value Muted
            " \x1b[38;2;96;95;107mk\x1b[0m\x1b[38;2;96;95;107m=\x1b[0m\x1b[38;2;133;131;146mv\x1b[0m\n");
  EXPECT_TRUE(log.Format(Level::Warn, "w", {}, Profile::TrueColor).starts_with(" \x1b[1;38;2;245;239;52mWARN\x1b[0m "));
  EXPECT_TRUE(log.Format(Level::Info, "i", {}, Profile::TrueColor).starts_with(" \x1b[1;38;2;107;80;255mINFO\x1b[0m "));
}

TEST(Log, WritesWholeLinesToItsFile) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  Logger log("nexil deps", Stock(true), f);
  log.Debug("dropped");
  log.Info("one");
  log.Error("two", {{"code", 2}});
  // The buffer and its length are valid only after a flush or close, so the stream is closed
  // before they are read.
  std::fclose(f);
  EXPECT_EQ(std::string(buf, len), " INFO  nexil deps: one\n ERROR  nexil deps: two code=2\n");
  // The stream allocated the buffer, and closing it does not release it.
  free(buf);
}

}  // namespace
}  // namespace nexil::ui
