// The checks of the doctor's step table, one function a row: each fills
// its step with result lines (and, for what it can mend, fixable lines
// carrying the repair), never prints and never fails.
#pragma once

#include <string_view>

#include "nexil/doctor/checker.h"
#include "nexil/doctor/records.h"

namespace nexil::doctor {

void dependencies(checker& c, step& s);       // 1
void fonts(checker& c, step& s);              // 2
void repo(checker& c, step& s);               // 3
void criticalFiles(checker& c, step& s);      // 4
void scriptPermissions(checker& c, step& s);  // 5
void launcher(checker& c, step& s);           // 6
void userConfig(checker& c, step& s);         // 7
void stateDirectories(checker& c, step& s);   // 8
void versionTracking(checker& c, step& s);    // 9
void manifest(checker& c, step& s);           // 10
void service(checker& c, step& s);            // 11
void niriRunning(checker& c, step& s);        // 12
void helpers(checker& c, step& s);            // 13
void staleQuickshell(checker& c, step& s);    // 14
void qtABI(checker& c, step& s);              // 15
void polkit(checker& c, step& s);             // 16
void quickshellLoads(checker& c, step& s);    // 17
void themeColors(checker& c, step& s);        // 18
void qtTheming(checker& c, step& s);          // 19
void conflictingServices(checker& c, step& s);  // 20
void conflictingShells(checker& c, step& s);    // 21
void wallpapers(checker& c, step& s);           // 22
void environment(checker& c, step& s);        // 23
void niriConfig(checker& c, step& s);         // 24
void graphics(checker& c, step& s);           // 25
void sessionServices(checker& c, step& s);    // 26

}  // namespace nexil::doctor
