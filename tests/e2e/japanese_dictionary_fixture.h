// The dictionary tests' sandbox: archives written by Python's zipfile from
// a list of entries, runs of nexil-accel japanese-dictionary on a database
// in the sandbox, and the sqlite3 program to read that database back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace dictionary_test {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// A term entry of a bank.
inline Json term(const std::string& expression, const std::string& reading, Json score, Json glossary,
                 const std::string& rules = "", Json sequence = 1) {
  return Json::array({expression, reading, "", rules, std::move(score), std::move(glossary), std::move(sequence), ""});
}

inline Json entry(const std::string& name, Json content) { return Json{{"name", name}, {"json", std::move(content)}}; }

inline Json index(const std::string& title, Json extra = Json::object()) {
  Json i = Json{{"title", title}, {"revision", "rev1"}};
  for (auto& [k, v] : extra.items()) i[k] = v;
  return entry("index.json", i);
}

struct Dictionary : ::testing::Test {
  testkit::Sandbox box;
  fs::path db = box.root / "dict.sqlite3";

  // The archive at box.root/<name> from the entries.
  fs::path zip(const std::string& name, const Json& entries) {
    fs::path out = box.root / name;
    auto r = testkit::python_fixture("yomitan_zip.py", {out.string()}, {{"PATH", "/usr/bin:/bin"}},
                                     {.stdin_text = entries.dump(), .timeout = std::chrono::milliseconds(300000)});
    EXPECT_EQ(r.status, 0) << r.err;
    return out;
  }

  testkit::Result run(std::vector<std::string> args, testkit::RunOptions opts = {}) {
    args.insert(args.begin(), {"japanese-dictionary", "--db", db.string()});
    if (opts.timeout == std::chrono::milliseconds(20000)) opts.timeout = std::chrono::milliseconds(120000);
    return box.run("nexil-accel", args, opts);
  }
  // A run that must succeed; its document.
  Json ok(std::vector<std::string> args) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    return Json::parse(r.out.empty() ? "null" : r.out);
  }
  // The error message of a run that must fail, printed as one line.
  std::string error(std::vector<std::string> args) {
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    auto doc = Json::parse(r.out.empty() ? "{}" : r.out);
    EXPECT_EQ(r.out, "{\"error\":" + doc.value("error", Json("")).dump(-1, ' ', false) + ",\"ok\":false}\n");
    return doc.value("error", "");
  }

  // The sqlite3 program's answer to one statement on the database.
  std::string sql(const std::string& statement, const fs::path& file = {}) {
    auto r = testkit::run_process("/usr/bin/sqlite3", {"sqlite3", (file.empty() ? db : file).string(), statement},
                                  {{"PATH", "/usr/bin:/bin"}}, {});
    EXPECT_EQ(r.status, 0) << "sqlite3 (Debian's sqlite3 package) failed: " << r.err;
    return r.out;
  }
};

// Python's json.dumps of the document, compact, keys sorted, UTF-8, with
// its float exponents written as the accelerator writes them (1e16, not
// 1e+16): what every printed document must equal.
inline std::string python_compact(const std::string& doc, int indent = -1) {
  std::string script =
      "import json, re, sys\n"
      "doc = json.loads(sys.stdin.read())\n"
      "text = json.dumps(doc, sort_keys=True, ensure_ascii=False, " +
      std::string(indent < 0 ? "separators=(',', ':')" : "indent=2") +
      ")\n"
      "sys.stdout.write(re.sub(r'(\\d)e\\+?(-?)0*(\\d)', r'\\1e\\2\\3', text) + '\\n')\n";
  return testkit::python(script, doc);
}

}  // namespace dictionary_test
