// The hub's fixed vocabulary: the patterns that ids, versions, digests,
// hosts and widget names must match, the reserved plugin ids, the
// permission words with their sentences and detectors, and the patterns
// hub authoring audits an item's code with. Each table is built once, on
// first use, and shared read-only by every thread; a pattern that does not
// compile is a build fault (a test compiles every one).
#pragma once

#include <re2/re2.h>

#include <array>
#include <string_view>
#include <vector>

namespace nexil::hub {

// A pattern whose match refuses an item, with what the audit says of it.
struct Refusal {
  std::string_view description;
  re2::RE2 pattern;
};

inline constexpr std::size_t kRefusals = 17;

struct Tables {
  // Identifiers, versions and digests.
  re2::RE2 itemID;           // a non-plugin id, 3 to 48 characters
  re2::RE2 pluginID;         // a plugin id or shell module folder, 2 to 48
  re2::RE2 version;          // three dot-separated decimal numbers
  re2::RE2 providesSegment;  // each segment after "modules" of `provides`
  re2::RE2 commit;           // an index `base`
  re2::RE2 modulePath;       // a module path written into the shell's plugin files
  re2::RE2 token;            // a registry token or package digest for the installer
  re2::RE2 host;             // a declared host name
  re2::RE2 releaseAsset;     // <id>-<version>.tar.gz

  // Desktop widgets.
  re2::RE2 widgetID;       // in scan, remove and finish-removal requests
  re2::RE2 localWidgetID;  // a widget published from a local folder
  re2::RE2 loaderPID;      // a process id of the widget loader
  re2::RE2 loaderSession;  // a widget-loader session name
  re2::RE2 widgetUndo;     // the undo folder of a widget removal
};

// What an item's code is read with: apart from the identifiers, since
// compiling these costs milliseconds that a hub command which never looks
// at code should not pay.
struct AuditTables {
  // Code that needs a permission word declared ("inject" has none).
  re2::RE2 usesProcess;
  re2::RE2 usesNetwork;
  re2::RE2 usesFiles;

  // In the order the audit reports them.
  std::array<Refusal, kRefusals> refused;

  // Further audit patterns.
  re2::RE2 hiddenChars;
  re2::RE2 numericAddress;  // group 1: the IP
  re2::RE2 webAddress;
  // Quality signals.
  re2::RE2 debugPrint;
  re2::RE2 unfinished;
  re2::RE2 machineProse;
  re2::RE2 emoji;
  re2::RE2 bannerComment;
  re2::RE2 commentedCode;
  re2::RE2 fixedColour;
  re2::RE2 commentLine;      // "//", "/*" or "*" first on the line
  re2::RE2 hashCommentLine;  // "#" first on the line
  re2::RE2 boastful;
  // What an item starts and names.
  re2::RE2 startedCommand;  // group 1: the program
  re2::RE2 namedPath;
  // File views allowed only over the item's own options.
  re2::RE2 fileView;
  re2::RE2 folderListModel;
  // Script writes.
  re2::RE2 redirectTarget;  // group 1: the target
  re2::RE2 shellWrite;
  re2::RE2 pythonWrite;
  // IPC declarations.
  re2::RE2 ipcHandler;
  re2::RE2 ipcFunction;  // group 1: the function
  re2::RE2 ipcTarget;    // group 1: the target
  // Style rules on added lines.
  re2::RE2 colourLiteral;
  re2::RE2 colourCall;
  re2::RE2 fixedFontSize;
  re2::RE2 oldEffectsImport;
  re2::RE2 fixedOpacity;
  re2::RE2 literalMarker;
  re2::RE2 styleImport;
  // Writes to the shell's settings from an item's own lane.
  re2::RE2 settingsWrite;
  // Module imports (group 1 the family, group 2 the folders after it) and
  // starting the shell runtime by name.
  re2::RE2 moduleImport;
  re2::RE2 runtimeByName;
  // Repository checks.
  re2::RE2 accountName;
  re2::RE2 tag;
  re2::RE2 colour;
};

const Tables& tables();
const AuditTables& auditTables();

// "background", "common", "shared": ids no plugin item may take.
const std::vector<std::string_view>& reservedPluginIDs();
bool reservedPluginID(std::string_view id);

// A permission word, the sentence users are shown for it, and the pattern
// of code that needs it (null for "inject").
struct Permission {
  std::string_view word;
  std::string_view sentence;
  const re2::RE2* detector = nullptr;
};

// "process", "network", "files", "inject", in that order.
const std::vector<Permission>& permissions();
// The row of `word`; null when it is not a permission word.
const Permission* findPermission(std::string_view word);

// The shared module folders a family offers for import.
struct ModuleOffer {
  std::string_view family;
  std::vector<std::string_view> folders;
};

// Offered to every item, by family.
const std::vector<ModuleOffer>& moduleOffers();
// Offered to designs besides.
const std::vector<ModuleOffer>& designModuleOffers();
// Offered to widgets besides.
const std::vector<ModuleOffer>& widgetModuleOffers();

// "hub.json", "README.md", "CHANGELOG.md": the files every item carries.
const std::vector<std::string_view>& itemFiles();

}  // namespace nexil::hub
