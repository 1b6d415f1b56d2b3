/*
 * Holds the hub's patterns and word lists as lazily built statics handed out by const reference.
 * The identifier patterns and the much larger audit set sit behind separate accessors, so using
 * the first does not compile the second. The permission rows join the two worlds: each detector
 * points into the audit set, so asking for a permission compiles that set. The remaining lists are
 * plain names that hold views of string literals, so nothing here owns text that could expire.
 */
#include "nexil/hub/tables.h"

#include <algorithm>

namespace nexil::hub {

namespace {

// Row 12's drop points are of our choosing; what is fixed is their kinds:
// a chat service's webhooks (with or without its app domain), a
// messenger's bot API, two paste sites, a command-line file-transfer host,
// an anonymous file host, a tunnel, a webhook inspector, a request bin, a
// workflow-automation host and two IP-lookup services.
constexpr const char* kDropPoints =
    R"re((?i)discord(?:app)?\.com/api/webhooks|api\.telegram\.org/bot|pastebin\.com/|paste\.ee/|transfer\.sh/|anonfiles\.com|ngrok(?:-free)?\.(?:io|app)|webhook\.site|requestbin\.(?:com|net)|hooks\.zapier\.com|ipinfo\.io|api\.ipify\.org)re";

Tables build() {
  return Tables{
      .itemID{R"re(^[a-z0-9][a-z0-9-]{1,46}[a-z0-9]$)re"},
      .pluginID{R"re(^[a-z0-9][a-z0-9-]{0,46}[a-z0-9]$)re"},
      .version{R"re(^(\d+)\.(\d+)\.(\d+)$)re"},
      .providesSegment{R"re(^[a-z0-9][a-z0-9-]{0,47}$)re"},
      .commit{R"re(^[a-fA-F0-9]{7,64}$)re"},
      .modulePath{R"re(^[A-Za-z0-9_/]+$)re"},
      .token{R"re(^[a-f0-9]{64}$)re"},
      .host{R"re(^([a-z0-9]([a-z0-9-]*[a-z0-9])?\.)+[a-z]{2,}$)re"},
      .releaseAsset{R"re(^(.+)-(\d+\.\d+\.\d+(?:[-+][0-9A-Za-z.-]+)?)\.tar\.gz$)re"},

      .widgetID{R"re(^[A-Za-z0-9][A-Za-z0-9_-]{0,63}$)re"},
      .localWidgetID{R"re(^[a-z][a-z0-9-]{0,63}$)re"},
      .loaderPID{R"re(^[0-9]{1,20}$)re"},
      .loaderSession{R"re(^p([1-9][0-9]*)-([0-9]+)-[0-9]{1,20}$)re"},
      .widgetUndo{R"re(^\.local-undo-[A-Za-z0-9]+$)re"},
  };
}

// The refusal rows must number kRefusals. Patterns with ^ but no (?m), such as `ipcHandler` and
// `commentLine`, look only at the start of the text given and so suit one line at a time;
// `bannerComment` and others with (?m) find lines inside a whole file. RE2 has no lookbehind, so
// `redirectTarget` consumes the character before ">": "echo hi > out.txt" captures out.txt, while
// "2>/dev/null" and "=>" do not match. `hiddenChars` reports a byte order mark only after another
// character, and joiners only between ASCII letters, digits or underscores, leaving emoji
// sequences alone.
AuditTables buildAudit() {
  return AuditTables{
      .usesProcess{R"re(\bProcess\s*\{|execDetached|ShellExec\.|\bbash\s+-c\b|\bsh\s+-c\b)re"},
      .usesNetwork{R"re(XMLHttpRequest|\bcurl\b|\bwget\b|\bWebSocket\b|\bfetch\s*\()re"},
      .usesFiles{R"re(\bFileView\s*\{|\bFolderListModel\s*\{|\bwriteAdapter\b)re"},

      .refused{{
          {"pipes a download into a shell", R"re((curl|wget)[^\n|]*\|\s*(ba|z|fi)?sh\b)re"},
          {"runs code built from a string", R"re(\beval\s*\(|\bnew\s+Function\s*\(|\bFunction\s*\(\s*["'])re"},
          {"builds QML from a string", R"re(Qt\.createQmlObject\s*\()re"},
          {"loads code from the internet",
           R"re((source|url)\s*:\s*["']https?://[^"']*\.(qml|js)["']|Qt\.include\s*\(\s*["']https?:)re"},
          {"decodes hidden content", R"re(atob\s*\(|base64\s+(-d|--decode)|b64decode\s*\(|\bxxd\s+-r)re"},
          {"spells text out in character codes", R"re(String\.fromCharCode\s*\(\s*(\d+\s*,\s*){7,})re"},
          {"reads keys or passwords",
           R"re((?i)\.ssh/|\.gnupg|\bid_(rsa|ed25519|ecdsa)\b|\.local/share/keyrings|\bsecret-tool\s+lookup|\bkwallet-query\b|\.password-store)re"},
          {"reads a browser's cookies or saved logins",
           R"re((?i:cookies\.sqlite|logins\.json|key4\.db|cert9\.db|--cookies-from-browser|browser_cookie3)|/(Cookies|Login Data|Web Data|Local State)\b)re"},
          {"reads tokens or credentials",
           R"re((?i)\.config/gh/hosts\.yml|\.git-credentials|\.netrc\b|\.aws/credentials|\.docker/config\.json|\.kube/config|/etc/shadow)re"},
          {"asks for root",
           R"re(\b(sudo|pkexec|doas)(\s|["']\s*,)|\bsu\s+-|chmod\s+(u\+s|g\+s|\+s|[2467][0-7]{3})\b)re"},
          {"installs itself to run outside the shell",
           R"re(\.config/autostart|systemctl\s+(--user\s+)?(enable|link)|\.config/systemd/|\bcrontab\b|/etc/cron|/etc/profile|[~/]\.(bash|zsh)rc\b|[~/]\.(bash_|z)?profile\b|[~/]\.bash_login\b|[~/]\.x(initrc|profile|session)\b|fish/config\.fish|spawn-at-startup)re"},
          {"sends data to a drop point", kDropPoints},
          {"mines cryptocurrency", R"re((?i)xmrig|stratum\+tcp|cryptonight|\bminerd\b|nicehash|coinhive)re"},
          {"destroys files or disks",
           R"re(rm\s+-[a-zA-Z]*r[a-zA-Z]*\s+(-[a-zA-Z]+\s+)*("?(~|\$HOME|\$\{HOME\})"?/?(\s|$|\*|["'])|/(\s|$|\*|["']))|\bmkfs\.|\bdd\s+[^\n]*of=/dev/|:\(\)\s*\{\s*:\s*\|\s*:\s*&\s*\})re"},
          {"listens to the keyboard or mouse",
           R"re(/dev/input/|\bevtest\b|libinput\s+debug-events|\bxinput\s+test|\bwev\b|\bshowkey\b)re"},
          {"opens a remote shell", R"re(\b(nc|ncat|netcat|socat)\s+(-[a-z]*e|-[a-z]*c\b)|/dev/tcp/)re"},
          {"carries an encoded blob",
           R"re(["'][A-Za-z0-9+/]{240,}={0,2}["']|\b[0-9a-fA-F]{320,}\b|(\\x[0-9a-fA-F]{2}){16,}|(\\u[0-9a-fA-F]{4}){16,})re"},
      }},

      .hiddenChars{
          R"re([\x{202A}-\x{202E}\x{2066}-\x{2069}\x{200B}\x{2060}\x{180E}\x{3164}\x{115F}\x{1160}\x{00AD}]|(?s:.)\x{FEFF}|[A-Za-z0-9_][\x{200C}\x{200D}][A-Za-z0-9_])re"},
      .numericAddress{R"re(https?://(\d{1,3}(?:\.\d{1,3}){3}))re"},
      .webAddress{R"re(https?://[A-Za-z0-9.\-]+(:\d+)?[^\s"'<>)]*)re"},
      .debugPrint{R"re(\bconsole\.(log|debug)\s*\(|\bprint\s*\(\s*["']debug)re"},
      .unfinished{
          R"re(\b(TODO|FIXME|XXX|HACK)\b|(?i:not (yet )?implemented|lorem ipsum|your (code|logic) here|placeholder (logic|implementation|value)|implement (this|me)))re"},
      .machineProse{
          R"re((?i)\bas an ai\b|here'?s (the|a|an|how) |this (component|file|module|widget|function|class) (provides|implements|handles|is responsible)|\bcomprehensive\b|\brobust\b|\bseamless(ly)?\b|\bleverag(e|es|ing)\b|elegant (solution|way)|\benhanced?\b|best practices|step \d+:|\bensures? that\b)re"},
      .emoji{R"re([\x{1F300}-\x{1FAFF}\x{2705}\x{274C}\x{2728}\x{26A1}\x{2B50}\x{26A0}\x{2714}\x{27A1}])re"},
      .bannerComment{R"re((?m)^\s*(//|#|/\*|\*)\s*[=\-*#~_]{16,})re"},
      .commentedCode{R"re((?m)^\s*//\s*[A-Za-z_][\w.]*\s*(\(.*\)\s*;?|:\s*\S.*|=\s*\S.*|\{)\s*$)re"},
      .fixedColour{R"re((?m)^\s*(color|border\.color|[A-Za-z]*[Cc]olor)\s*:\s*["']#[0-9a-fA-F]{3,8}["'])re"},
      .commentLine{R"re(^\s*(//|/\*|\*))re"},
      .hashCommentLine{R"re(^\s*#)re"},
      .boastful{
          R"re((?i)\b(ultimate|revolutionary|blazing(ly)?|next[- ]gen|powerful|amazing|stunning|beautiful|seamless|cutting[- ]edge|game[- ]?changer|supercharge|effortless(ly)?|world[- ]class|unleash)\b)re"},
      .startedCommand{R"re((?:command\s*:\s*\[|execDetached\s*\(\s*\[|exec\s*\(\s*\[)\s*["']([^"'\s]+))re"},
      .namedPath{R"re((?:~|\$HOME|StandardPaths\.\w+|/etc|/usr|/var|/tmp|/proc|/sys)/[A-Za-z0-9._\-/]*)re"},
      .fileView{R"re(\bFileView\s*\{)re"},
      .folderListModel{R"re(\bFolderListModel\s*\{)re"},
      .redirectTarget{R"re((?:^|[^0-9&<>=\-])>>?\s*([^\s;|&()<>]+))re"},
      .shellWrite{
          R"re((?:^|[\s;|&(]|\$\()(?:cp|mv|rm|ln|tee|touch|mkdir|rsync|truncate)\s|\bsed\s+(?:-[a-zA-Z]*i|--in-place))re"},
      .pythonWrite{
          R"re(\bopen\([^)]*,\s*(?:mode\s*=\s*)?['"][^'"]*[wax+]|\.write_(?:text|bytes)\(|\bos\.(?:remove|unlink|rename|replace|makedirs|mkdir|rmdir)\(|\bshutil\.\w+\(|\.(?:unlink|mkdir|rename|touch)\()re"},
      .ipcHandler{R"re(^\s*IpcHandler\s*\{)re"},
      .ipcFunction{R"re(^\s*function\s+(\w+)\s*\()re"},
      .ipcTarget{R"re(^\s*target:\s*"([^"]+)")re"},
      .colourLiteral{R"re(["']#[0-9a-fA-F]{3,8}["'])re"},
      .colourCall{R"re(Qt\.(rgba|hsla|hsva|rgb)\(\s*[0-9.])re"},
      .fixedFontSize{R"re(\bfont\.(pixelSize|pointSize)\s*:\s*[0-9.]+\s*([;}]|$|//))re"},
      .oldEffectsImport{R"re(^\s*import\s+Qt5Compat\.GraphicalEffects)re"},
      .fixedOpacity{R"re(\b(applyAlpha)\([^;]*,\s*(?:[^,;?]*\?\s*)?[0-9]*\.[0-9]+)re"},
      .literalMarker{R"re(//\s*([\w-]+-)?literal:\s*\S)re"},
      .styleImport{R"re(import\s+qs\.modules\.nexil\.style\b)re"},
      .settingsWrite{
          R"re(\bConfig\.(setNestedValues?)\s*\(|\b(Config\.options|Persistent\.states)(\.\w+|\[[^\]]+\])+\s*=[^=])re"},
      .moduleImport{R"re(^\s*import\s+qs\.modules\.(vl|nexil|ferrow)((?:\.\w+)*))re"},
      .runtimeByName{R"re(["'](qs|quickshell)["']\s*,|\b(qs|quickshell)\s+(-c|--config|-p|--path|ipc|msg)\b)re"},
      .accountName{R"re(^[A-Za-z0-9][A-Za-z0-9-]{0,38}$)re"},
      .tag{R"re(^[a-z0-9-]{2,20}$)re"},
      .colour{R"re(^#[0-9a-fA-F]{6}$)re"},
  };
}

}  // namespace

// The language makes this first-use construction thread-safe: concurrent first callers wait for
// one build. The reference stays valid until the program's statics are destroyed, so callers may
// keep pointers to its patterns.
const Tables& tables() {
  static const Tables t = build();
  return t;
}

// A static of its own, so the cost falls on the first caller that needs audit patterns, whether
// directly or through permissions().
const AuditTables& auditTables() {
  static const AuditTables t = buildAudit();
  return t;
}

const std::vector<std::string_view>& reservedPluginIDs() {
  static const std::vector<std::string_view> ids = {"background", "common", "shared"};
  return ids;
}

// Compares exactly, letter case included, so "shared" is reserved and "Shared" is not. The
// `pluginID` pattern accepts lowercase only, so ids that pass it need no folding here.
bool reservedPluginID(std::string_view id) {
  const auto& ids = reservedPluginIDs();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The detectors are addresses inside the auditTables() static. That static finishes construction
// while these rows are being built, so it is destroyed after them and the pointers never outlive
// their patterns. A caller must test `detector` before matching, as the "inject" row has none.
const std::vector<Permission>& permissions() {
  static const std::vector<Permission> rows = {
      {"process", "Runs commands on your computer", &auditTables().usesProcess},
      {"network", "Talks to the internet", &auditTables().usesNetwork},
      {"files", "Reads or writes files outside its own folder", &auditTables().usesFiles},
      {"inject", "Injects scripts into the site it opens", nullptr},
  };
  return rows;
}

// The match is exact, so "Network" finds nothing. The result points into the permissions() static
// and stays usable after the call. A null result means an unknown word, which differs from a row
// whose detector is null.
const Permission* findPermission(std::string_view word) {
  for (const auto& p : permissions()) {
    if (p.word == word) return &p;
  }
  return nullptr;
}

// Folders are written without a leading dot, while group 2 of `moduleImport` keeps it: "import
// qs.modules.nexil.style" gives "nexil" and ".style". The two forms have to be brought together
// before comparing.
const std::vector<ModuleOffer>& moduleOffers() {
  static const std::vector<ModuleOffer> offers = {
      {"vl", {"kit"}},
      {"nexil", {"style", "components", "frame"}},
      {"ferrow", {"looks"}},
  };
  return offers;
}

// Holds only the addition, not the common folders, so it has to be read together with
// moduleOffers(). Its family already has a row there, which means a search that stops at the first
// "nexil" row misses this one. A nested folder is one dotted entry, "bar.island".
const std::vector<ModuleOffer>& designModuleOffers() {
  static const std::vector<ModuleOffer> offers = {{"nexil", {"bar.island"}}};
  return offers;
}

// Like the design list, this adds to the common offers under the same family name and does not
// repeat them.
const std::vector<ModuleOffer>& widgetModuleOffers() {
  static const std::vector<ModuleOffer> offers = {{"nexil", {"widgets"}}};
  return offers;
}

// Exact file names, case included, with no folder part.
const std::vector<std::string_view>& itemFiles() {
  static const std::vector<std::string_view> files = {"hub.json", "README.md", "CHANGELOG.md"};
  return files;
}

}  // namespace nexil::hub
