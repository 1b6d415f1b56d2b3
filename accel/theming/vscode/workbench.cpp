/*
 * Builds the workbench part of the theme: a map from VS Code colour keys to hex text. Work runs in
 * three passes over constant tables. The first settles every palette role, the second the sixteen
 * terminal slots, whose defaults are roles, and the third walks kKeys and writes one value for
 * each row out of what the first two left behind. Each pass relies on the one before being
 * finished, because names are looked up without a check. The lightness of the resolved background
 * decides whether a row's light alternative applies.
 */
#include "accel/theming/vscode/workbench.h"

#include <array>
#include <string>
#include <string_view>

#include "accel/theming/vscode/colour.h"

namespace accel::vscode {

namespace {

// What a light palette puts in place of the dark value.
enum class Light { Same, Outline, OutlineVariant, Placeholder, Selection, InactiveSelection };

// One row of the output table. On a dark background the value is source plus suffix:
// {"disabledForeground", "on_surface_variant", "80"} gives "#c4bfb880" with the default palette. A
// role name must occur in kRoles, and a slot name must be one of term0 to term15, since the lookup
// does not test for a miss. A misspelt name is therefore not reported by the compiler and goes
// wrong only when the table is walked.
struct Key {
  // The name VS Code knows the colour by, written to the document as it stands. It has to be
  // unique in the table: the result is filled with emplace, which keeps the first entry, so a
  // second row with the same key would be dropped without a word.
  std::string_view key;
  // A role or slot name, or a literal colour when it starts with "#".
  std::string_view source;
  // Appended to the source's text as it is: an alpha pair.
  std::string_view suffix;
  // Read only when the background is light. Anything but Same then replaces the whole value, and
  // source and suffix no longer count. For editor.selectionBackground the default roles give
  // "#33281d66" on a dark background, primary_container with its suffix, but "#d4b79640" on a
  // light one, primary with a fixed alpha.
  Light light;
};

// In the order the generator defines them, grouped by workbench area; the
// written document orders them by key.
constexpr Key kKeys[] = {
    // General colours and text
    {"focusBorder", "primary", "", Light::Same},
    {"foreground", "on_background", "", Light::Same},
    {"disabledForeground", "on_surface_variant", "80", Light::Same},
    {"widget.shadow", "#00000060", "", Light::Same},
    {"selection.background", "primary", "60", Light::Same},
    {"descriptionForeground", "on_surface_variant", "", Light::Same},
    {"errorForeground", "error", "", Light::Same},
    {"icon.foreground", "on_surface", "", Light::Same},
    {"window.activeBorder", "#00000000", "", Light::Same},
    {"window.inactiveBorder", "#00000000", "", Light::Same},
    {"textBlockQuote.background", "surface_container_low", "", Light::Same},
    {"textBlockQuote.border", "#00000000", "", Light::Same},
    {"textCodeBlock.background", "surface_container_low", "", Light::Same},
    {"textLink.activeForeground", "primary", "", Light::Same},
    {"textLink.foreground", "primary", "", Light::Same},
    {"textPreformat.foreground", "tertiary", "", Light::Same},
    {"textSeparator.foreground", "#00000000", "", Light::Same},
    // Buttons, check boxes, drop-downs and inputs
    {"button.background", "primary_container", "", Light::Same},
    {"button.foreground", "on_primary_container", "", Light::Same},
    {"button.hoverBackground", "primary_container", "dd", Light::Same},
    {"button.secondaryBackground", "surface_container_high", "", Light::Same},
    {"button.secondaryForeground", "on_surface", "", Light::Same},
    {"button.secondaryHoverBackground", "surface_container_highest", "", Light::Same},
    {"checkbox.background", "surface_container", "", Light::Same},
    {"checkbox.border", "#00000000", "", Light::Outline},
    {"checkbox.foreground", "on_surface", "", Light::Same},
    {"dropdown.background", "surface_container_low", "", Light::Same},
    {"dropdown.border", "#00000000", "", Light::Outline},
    {"dropdown.foreground", "on_surface", "", Light::Same},
    {"dropdown.listBackground", "surface_container", "", Light::Same},
    {"input.background", "surface_container_low", "", Light::Same},
    {"input.border", "#00000000", "", Light::Outline},
    {"input.foreground", "on_surface", "", Light::Same},
    {"input.placeholderForeground", "on_surface_variant", "80", Light::Placeholder},
    {"inputOption.activeBackground", "primary", "40", Light::Same},
    {"inputOption.activeBorder", "primary", "", Light::Same},
    {"inputOption.activeForeground", "on_surface", "", Light::Same},
    {"inputValidation.errorBackground", "error", "20", Light::Same},
    {"inputValidation.errorBorder", "error", "", Light::Same},
    // Scroll bars, badges and progress bar
    {"scrollbar.shadow", "#00000040", "", Light::Same},
    {"scrollbarSlider.activeBackground", "on_surface_variant", "80", Light::Same},
    {"scrollbarSlider.background", "on_surface_variant", "40", Light::Same},
    {"scrollbarSlider.hoverBackground", "on_surface_variant", "60", Light::Same},
    {"badge.background", "primary_container", "", Light::Same},
    {"badge.foreground", "on_primary_container", "", Light::Same},
    {"progressBar.background", "primary", "", Light::Same},
    // Lists and trees
    {"list.activeSelectionBackground", "surface_container_high", "", Light::Same},
    {"list.activeSelectionForeground", "on_surface", "", Light::Same},
    {"list.dropBackground", "primary", "40", Light::Same},
    {"list.focusBackground", "surface_container_high", "", Light::Same},
    {"list.focusForeground", "on_surface", "", Light::Same},
    {"list.highlightForeground", "primary", "", Light::Same},
    {"list.hoverBackground", "surface_container", "", Light::Same},
    {"list.hoverForeground", "on_surface", "", Light::Same},
    {"list.inactiveSelectionBackground", "surface_container", "", Light::Same},
    {"list.inactiveSelectionForeground", "on_surface", "", Light::Same},
    {"list.invalidItemForeground", "error", "", Light::Same},
    {"list.errorForeground", "error", "", Light::Same},
    {"list.warningForeground", "tertiary", "", Light::Same},
    {"listFilterWidget.background", "surface_container_high", "", Light::Same},
    {"listFilterWidget.outline", "primary", "", Light::Same},
    {"listFilterWidget.noMatchesOutline", "error", "", Light::Same},
    {"list.filterMatchBackground", "primary", "40", Light::Same},
    {"tree.indentGuidesStroke", "outline_variant", "40", Light::Same},
    // Activity bar
    {"activityBar.background", "surface_container_lowest", "", Light::Same},
    {"activityBar.foreground", "on_surface", "", Light::Same},
    {"activityBar.inactiveForeground", "on_surface_variant", "", Light::Same},
    {"activityBar.border", "#00000000", "", Light::OutlineVariant},
    {"activityBarBadge.background", "primary", "", Light::Same},
    {"activityBarBadge.foreground", "on_primary", "", Light::Same},
    {"activityBar.activeBorder", "primary", "", Light::Same},
    {"activityBar.activeBackground", "surface_container", "", Light::Same},
    // Side bar
    {"sideBar.background", "surface_container_lowest", "", Light::Same},
    {"sideBar.foreground", "on_surface", "", Light::Same},
    {"sideBar.border", "#00000000", "", Light::OutlineVariant},
    {"sideBarTitle.foreground", "on_surface", "", Light::Same},
    {"sideBarSectionHeader.background", "surface_container_low", "", Light::Same},
    {"sideBarSectionHeader.foreground", "on_surface", "", Light::Same},
    {"sideBarSectionHeader.border", "#00000000", "", Light::Same},
    // Editor groups and tabs
    {"editorGroup.border", "#00000000", "", Light::OutlineVariant},
    {"editorGroup.dropBackground", "primary", "20", Light::Same},
    {"editorGroupHeader.noTabsBackground", "surface_container_lowest", "", Light::Same},
    {"editorGroupHeader.tabsBackground", "surface_container_lowest", "", Light::Same},
    {"editorGroupHeader.tabsBorder", "#00000000", "", Light::OutlineVariant},
    {"editorGroupHeader.border", "#00000000", "", Light::Same},
    {"tab.activeBackground", "surface_container_low", "", Light::Same},
    {"tab.activeForeground", "on_surface", "", Light::Same},
    {"tab.border", "#00000000", "", Light::OutlineVariant},
    {"tab.activeBorder", "primary", "", Light::Same},
    {"tab.unfocusedActiveBorder", "outline", "", Light::Same},
    {"tab.inactiveBackground", "surface_container_lowest", "", Light::Same},
    {"tab.inactiveForeground", "on_surface_variant", "", Light::Same},
    {"tab.unfocusedActiveForeground", "on_surface_variant", "", Light::Same},
    {"tab.unfocusedInactiveForeground", "on_surface_variant", "80", Light::Same},
    {"tab.hoverBackground", "surface_container_low", "", Light::Same},
    {"tab.unfocusedHoverBackground", "surface_container_low", "", Light::Same},
    {"tab.hoverForeground", "on_surface", "", Light::Same},
    {"tab.hoverBorder", "outline", "", Light::Same},
    {"tab.lastPinnedBorder", "outline", "", Light::Same},
    // Editor and diff editor
    {"editor.background", "background", "", Light::Same},
    {"editor.foreground", "on_background", "", Light::Same},
    {"editorPane.background", "background", "", Light::Same},
    {"editorGutter.background", "background", "", Light::Same},
    {"editorOverviewRuler.background", "background", "", Light::Same},
    {"editorStickyScroll.background", "background", "", Light::Same},
    {"editorStickyScrollHover.background", "surface_container_low", "", Light::Same},
    {"editorLineNumber.foreground", "on_surface_variant", "", Light::Same},
    {"editorLineNumber.activeForeground", "on_surface", "", Light::Same},
    {"editorCursor.foreground", "primary", "", Light::Same},
    {"editor.selectionBackground", "primary_container", "66", Light::Selection},
    {"editor.inactiveSelectionBackground", "primary_container", "33", Light::InactiveSelection},
    {"editor.selectionHighlightBackground", "primary_container", "4d", Light::Same},
    {"editor.wordHighlightBackground", "secondary", "30", Light::Same},
    {"editor.wordHighlightStrongBackground", "secondary", "50", Light::Same},
    {"editor.findMatchBackground", "tertiary", "40", Light::Same},
    {"editor.findMatchHighlightBackground", "tertiary", "30", Light::Same},
    {"editor.findRangeHighlightBackground", "primary", "20", Light::Same},
    {"editor.hoverHighlightBackground", "primary", "20", Light::Same},
    {"editor.lineHighlightBackground", "surface_container_low", "80", Light::Same},
    {"editor.lineHighlightBorder", "outline_variant", "00", Light::Same},
    {"editorLink.activeForeground", "primary", "", Light::Same},
    {"editor.rangeHighlightBackground", "surface_container", "40", Light::Same},
    {"editorWhitespace.foreground", "on_surface_variant", "40", Light::Same},
    {"editorIndentGuide.background", "outline_variant", "", Light::Same},
    {"editorIndentGuide.activeBackground", "outline", "", Light::Same},
    {"editorRuler.foreground", "outline_variant", "", Light::Same},
    {"editorCodeLens.foreground", "on_surface_variant", "", Light::Same},
    {"editorBracketMatch.background", "primary", "20", Light::Same},
    {"editorBracketMatch.border", "primary", "", Light::Same},
    {"diffEditor.insertedTextBackground", "tertiary", "20", Light::Same},
    {"diffEditor.removedTextBackground", "error", "20", Light::Same},
    {"diffEditor.insertedLineBackground", "tertiary", "15", Light::Same},
    {"diffEditor.removedLineBackground", "error", "15", Light::Same},
    {"diffEditor.diagonalFill", "outline_variant", "80", Light::Same},
    {"diffEditor.border", "#00000000", "", Light::Same},
    // Editor widgets and peek view
    {"editorWidget.background", "surface_container_high", "", Light::Same},
    {"editorWidget.border", "outline", "", Light::Same},
    {"editorWidget.foreground", "on_surface", "", Light::Same},
    {"editorSuggestWidget.background", "surface_container_high", "", Light::Same},
    {"editorSuggestWidget.border", "outline", "", Light::Same},
    {"editorSuggestWidget.foreground", "on_surface", "", Light::Same},
    {"editorSuggestWidget.highlightForeground", "primary", "", Light::Same},
    {"editorSuggestWidget.selectedBackground", "surface_container_highest", "", Light::Same},
    {"editorHoverWidget.background", "surface_container_high", "", Light::Same},
    {"editorHoverWidget.border", "outline", "", Light::Same},
    {"peekView.border", "primary", "", Light::Same},
    {"peekViewEditor.background", "surface_container_low", "", Light::Same},
    {"peekViewEditorGutter.background", "surface_container_low", "", Light::Same},
    {"peekViewEditor.matchHighlightBackground", "primary", "40", Light::Same},
    {"peekViewResult.background", "surface_container", "", Light::Same},
    {"peekViewResult.fileForeground", "on_surface", "", Light::Same},
    {"peekViewResult.lineForeground", "on_surface_variant", "", Light::Same},
    {"peekViewResult.matchHighlightBackground", "primary", "40", Light::Same},
    {"peekViewResult.selectionBackground", "surface_container_high", "", Light::Same},
    {"peekViewResult.selectionForeground", "on_surface", "", Light::Same},
    {"peekViewTitle.background", "surface_container", "", Light::Same},
    {"peekViewTitleDescription.foreground", "on_surface_variant", "", Light::Same},
    {"peekViewTitleLabel.foreground", "on_surface", "", Light::Same},
    // Merge conflicts
    {"merge.currentHeaderBackground", "primary", "80", Light::Same},
    {"merge.currentContentBackground", "primary", "20", Light::Same},
    {"merge.incomingHeaderBackground", "secondary", "80", Light::Same},
    {"merge.incomingContentBackground", "secondary", "20", Light::Same},
    {"merge.border", "outline", "", Light::Same},
    {"mergeEditor.background", "background", "", Light::Same},
    {"editorOverviewRuler.currentContentForeground", "primary", "", Light::Same},
    {"editorOverviewRuler.incomingContentForeground", "secondary", "", Light::Same},
    // Panel
    {"panel.background", "surface_container_lowest", "", Light::Same},
    {"panel.border", "#00000000", "", Light::OutlineVariant},
    {"panelTitle.activeBorder", "primary", "", Light::Same},
    {"panelTitle.activeForeground", "on_surface", "", Light::Same},
    {"panelTitle.inactiveForeground", "on_surface_variant", "", Light::Same},
    {"panelInput.border", "outline", "", Light::Same},
    // Status bar
    {"statusBar.background", "surface_container_lowest", "", Light::Same},
    {"statusBar.foreground", "on_surface", "", Light::Same},
    {"statusBar.border", "#00000000", "", Light::OutlineVariant},
    {"statusBar.debuggingBackground", "error", "", Light::Same},
    {"statusBar.debuggingForeground", "on_primary", "", Light::Same},
    {"statusBar.noFolderBackground", "surface_container_lowest", "", Light::Same},
    {"statusBar.noFolderForeground", "on_surface", "", Light::Same},
    {"statusBarItem.activeBackground", "surface_container_high", "", Light::Same},
    {"statusBarItem.hoverBackground", "surface_container", "", Light::Same},
    {"statusBarItem.prominentBackground", "primary_container", "", Light::Same},
    {"statusBarItem.prominentForeground", "on_primary_container", "", Light::Same},
    {"statusBarItem.prominentHoverBackground", "primary_container", "dd", Light::Same},
    // Title bar and menus
    {"titleBar.activeBackground", "surface_container_lowest", "", Light::Same},
    {"titleBar.activeForeground", "on_surface", "", Light::Same},
    {"titleBar.inactiveBackground", "surface_container_lowest", "", Light::Same},
    {"titleBar.inactiveForeground", "on_surface_variant", "", Light::Same},
    {"titleBar.border", "#00000000", "", Light::OutlineVariant},
    {"menubar.selectionForeground", "on_surface", "", Light::Same},
    {"menubar.selectionBackground", "surface_container", "", Light::Same},
    {"menu.foreground", "on_surface", "", Light::Same},
    {"menu.background", "surface_container_high", "", Light::Same},
    {"menu.selectionForeground", "on_surface", "", Light::Same},
    {"menu.selectionBackground", "surface_container_highest", "", Light::Same},
    {"menu.separatorBackground", "#00000000", "", Light::Same},
    {"menu.border", "#00000000", "", Light::Same},
    // Notifications
    {"notificationCenter.border", "#00000000", "", Light::Same},
    {"notificationCenterHeader.foreground", "on_surface", "", Light::Same},
    {"notificationCenterHeader.background", "surface_container", "", Light::Same},
    {"notificationToast.border", "#00000000", "", Light::Same},
    {"notifications.foreground", "on_surface", "", Light::Same},
    {"notifications.background", "surface_container_high", "", Light::Same},
    {"notifications.border", "#00000000", "", Light::Same},
    {"notificationLink.foreground", "primary", "", Light::Same},
    // Extensions, picker and quick input
    {"extensionButton.prominentForeground", "on_primary", "", Light::Same},
    {"extensionButton.prominentBackground", "primary", "", Light::Same},
    {"extensionButton.prominentHoverBackground", "primary", "dd", Light::Same},
    {"pickerGroup.border", "outline", "", Light::Same},
    {"pickerGroup.foreground", "primary", "", Light::Same},
    {"quickInput.background", "surface_container_high", "", Light::Same},
    {"quickInput.foreground", "on_surface", "", Light::Same},
    // Integrated terminal
    {"terminal.background", "term0", "", Light::Same},
    {"terminal.foreground", "term15", "", Light::Same},
    {"terminal.ansiBlack", "outline", "", Light::Same},
    {"terminal.ansiRed", "term1", "", Light::Same},
    {"terminal.ansiGreen", "term2", "", Light::Same},
    {"terminal.ansiYellow", "term3", "", Light::Same},
    {"terminal.ansiBlue", "term4", "", Light::Same},
    {"terminal.ansiMagenta", "term5", "", Light::Same},
    {"terminal.ansiCyan", "term6", "", Light::Same},
    {"terminal.ansiWhite", "term7", "", Light::Same},
    {"terminal.ansiBrightBlack", "term8", "", Light::Same},
    {"terminal.ansiBrightRed", "term9", "", Light::Same},
    {"terminal.ansiBrightGreen", "term10", "", Light::Same},
    {"terminal.ansiBrightYellow", "term11", "", Light::Same},
    {"terminal.ansiBrightBlue", "term12", "", Light::Same},
    {"terminal.ansiBrightMagenta", "term13", "", Light::Same},
    {"terminal.ansiBrightCyan", "term14", "", Light::Same},
    {"terminal.ansiBrightWhite", "term15", "", Light::Same},
    {"terminal.selectionBackground", "primary", "40", Light::Same},
    {"terminalCursor.background", "background", "", Light::Same},
    {"terminalCursor.foreground", "primary", "", Light::Same},
    // Debugging
    {"debugToolBar.background", "surface_container_high", "", Light::Same},
    {"debugToolBar.border", "outline", "", Light::Same},
    {"editor.stackFrameHighlightBackground", "tertiary", "30", Light::Same},
    {"editor.focusedStackFrameHighlightBackground", "tertiary", "50", Light::Same},
    // Source control decorations
    {"gitDecoration.addedResourceForeground", "tertiary", "", Light::Same},
    {"gitDecoration.modifiedResourceForeground", "secondary", "", Light::Same},
    {"gitDecoration.deletedResourceForeground", "error", "", Light::Same},
    {"gitDecoration.untrackedResourceForeground", "tertiary", "cc", Light::Same},
    {"gitDecoration.ignoredResourceForeground", "on_surface_variant", "80", Light::Same},
    {"gitDecoration.conflictingResourceForeground", "error", "", Light::Same},
    {"gitDecoration.submoduleResourceForeground", "secondary", "", Light::Same},
    // Settings editor
    {"settings.headerForeground", "on_surface", "", Light::Same},
    {"settings.modifiedItemIndicator", "primary", "", Light::Same},
    {"settings.dropdownBackground", "surface_container_low", "", Light::Same},
    {"settings.dropdownForeground", "on_surface", "", Light::Same},
    {"settings.dropdownBorder", "outline", "", Light::Same},
    {"settings.checkboxBackground", "surface_container", "", Light::Same},
    {"settings.checkboxForeground", "on_surface", "", Light::Same},
    {"settings.checkboxBorder", "outline", "", Light::Same},
    {"settings.textInputBackground", "surface_container_low", "", Light::Same},
    {"settings.textInputForeground", "on_surface", "", Light::Same},
    {"settings.textInputBorder", "outline", "", Light::Same},
    {"settings.numberInputBackground", "surface_container_low", "", Light::Same},
    {"settings.numberInputForeground", "on_surface", "", Light::Same},
    {"settings.numberInputBorder", "outline", "", Light::Same},
    // Breadcrumbs
    {"breadcrumb.foreground", "on_surface_variant", "", Light::Same},
    {"breadcrumb.background", "background", "", Light::Same},
    {"breadcrumb.focusForeground", "on_surface", "", Light::Same},
    {"breadcrumb.activeSelectionForeground", "primary", "", Light::Same},
    {"breadcrumbPicker.background", "surface_container_high", "", Light::Same},
    // Snippets
    {"editor.snippetTabstopHighlightBackground", "primary", "30", Light::Same},
    {"editor.snippetTabstopHighlightBorder", "primary", "", Light::Same},
    {"editor.snippetFinalTabstopHighlightBackground", "tertiary", "30", Light::Same},
    {"editor.snippetFinalTabstopHighlightBorder", "tertiary", "", Light::Same},
    // Symbol icons
    {"symbolIcon.arrayForeground", "secondary", "", Light::Same},
    {"symbolIcon.booleanForeground", "tertiary", "", Light::Same},
    {"symbolIcon.classForeground", "primary", "", Light::Same},
    {"symbolIcon.colorForeground", "secondary", "", Light::Same},
    {"symbolIcon.constantForeground", "tertiary", "", Light::Same},
    {"symbolIcon.constructorForeground", "primary", "", Light::Same},
    {"symbolIcon.enumeratorForeground", "secondary", "", Light::Same},
    {"symbolIcon.enumeratorMemberForeground", "tertiary", "", Light::Same},
    {"symbolIcon.eventForeground", "error", "", Light::Same},
    {"symbolIcon.fieldForeground", "secondary", "", Light::Same},
    {"symbolIcon.fileForeground", "on_surface", "", Light::Same},
    {"symbolIcon.folderForeground", "on_surface", "", Light::Same},
    {"symbolIcon.functionForeground", "primary", "", Light::Same},
    {"symbolIcon.interfaceForeground", "secondary", "", Light::Same},
    {"symbolIcon.keyForeground", "tertiary", "", Light::Same},
    {"symbolIcon.keywordForeground", "secondary", "", Light::Same},
    {"symbolIcon.methodForeground", "primary", "", Light::Same},
    {"symbolIcon.moduleForeground", "on_surface", "", Light::Same},
    {"symbolIcon.namespaceForeground", "on_surface", "", Light::Same},
    {"symbolIcon.nullForeground", "on_surface_variant", "", Light::Same},
    {"symbolIcon.numberForeground", "tertiary", "", Light::Same},
    {"symbolIcon.objectForeground", "secondary", "", Light::Same},
    {"symbolIcon.operatorForeground", "secondary", "", Light::Same},
    {"symbolIcon.packageForeground", "on_surface", "", Light::Same},
    {"symbolIcon.propertyForeground", "secondary", "", Light::Same},
    {"symbolIcon.referenceForeground", "secondary", "", Light::Same},
    {"symbolIcon.snippetForeground", "tertiary", "", Light::Same},
    {"symbolIcon.stringForeground", "tertiary", "", Light::Same},
    {"symbolIcon.structForeground", "primary", "", Light::Same},
    {"symbolIcon.textForeground", "on_surface", "", Light::Same},
    {"symbolIcon.typeParameterForeground", "secondary", "", Light::Same},
    {"symbolIcon.unitForeground", "tertiary", "", Light::Same},
    {"symbolIcon.variableForeground", "on_surface", "", Light::Same},
    // Notebooks
    {"notebook.editorBackground", "background", "", Light::Same},
    {"notebook.cellEditorBackground", "background", "", Light::Same},
    {"notebook.cellBorderColor", "#00000000", "", Light::Same},
    {"notebook.cellToolbarSeparator", "#00000000", "", Light::Same},
    {"notebook.focusedCellBackground", "background", "", Light::Same},
    {"notebookStatusRunningIcon.foreground", "primary", "", Light::Same},
};

// Roles in the order they resolve: a default naming another role takes
// that role's resolved text.
struct Role {
  // Both the key looked up in the palette and the name the resolved text is stored under, so
  // kKeys, kSlotDefaults and later rows of this table must spell it the same way.
  std::string_view name;
  // Either a colour or the name of another role; the flag below tells which. It is used only when
  // the palette has no text of its own for the role, and an empty entry counts as none.
  std::string_view fallback;
  // When true, the named role must stand in an earlier row, because its resolved text is fetched
  // while this row is being handled.
  bool fallback_is_role;
};
// The order is part of the data: surface comes before background and surface_container_lowest, and
// on_surface before on_background. A palette that holds only surface "#fafafa" passes that colour
// on to background and surface_container_lowest, whereas surface_container_low keeps its literal
// "#0c0c0e". With only background "#fafafa" given, surface and surface_container_lowest both stay
// at "#080809", as nothing flows back from background to surface.
constexpr Role kRoles[] = {
    {"surface", "#080809", false},
    {"background", "surface", true},
    {"surface_container_lowest", "surface", true},
    {"surface_container_low", "#0c0c0e", false},
    {"surface_container", "#121115", false},
    {"surface_container_high", "#1a191d", false},
    {"surface_container_highest", "#232126", false},
    {"on_surface", "#e3dfd9", false},
    {"on_background", "on_surface", true},
    {"on_surface_variant", "#c4bfb8", false},
    {"outline", "#5c5862", false},
    {"outline_variant", "#3a363e", false},
    {"primary", "#d4b796", false},
    {"on_primary", "#241c14", false},
    {"primary_container", "#33281d", false},
    {"on_primary_container", "#eddccb", false},
    {"secondary", "#ccc2b2", false},
    {"tertiary", "#b8cbb8", false},
    {"error", "#ffb4ab", false},
};

// term0..term15 and the role each defaults to.
constexpr std::string_view kSlotDefaults[16] = {
    "surface_container_lowest", "error", "tertiary", "secondary", "primary", "secondary",
    "tertiary", "on_surface", "outline_variant", "error", "tertiary", "secondary",
    "primary", "secondary", "tertiary", "on_background",
};

}  // namespace

// Neither map has to be complete, or hold anything at all: each role and slot ends in some
// default, so every row of kKeys finds its source. Names outside the tables are ignored; a
// "primary" in the SCSS map, for instance, has no effect, because only term0 to term15 are read
// from it and the roles come from the palette alone. The inputs are not changed.
gotheme::StringMap generate_colors(const gotheme::StringMap& palette, const gotheme::StringMap& scss) {
  // Roles and terminal slots share this one map, which lets a row of kKeys name either without
  // saying which kind it is. The two sets of names do not overlap.
  gotheme::StringMap resolved;
  // Precondition: the name is already in resolved. The iterator is dereferenced without being
  // compared with end(), so a lookup made too early or under a wrong name is undefined behaviour,
  // not an empty string. What comes back is a reference into the map, so callers that need to add
  // a suffix build a new string from it.
  auto get = [&resolved](std::string_view name) -> const std::string& { return resolved.find(std::string(name))->second; };
  // Walks the table from top to bottom, which is what makes a role's default available by the time
  // another role asks for it.
  for (const Role& role : kRoles) {
    // Makes a string of its own in both cases, copying the other role's text or the literal. For
    // on_background with an empty palette it is the text already settled for on_surface,
    // "#e3dfd9".
    const std::string fallback = role.fallback_is_role ? get(role.fallback) : std::string(role.fallback);
    // The palette wins over the default, and the outcome is stored at once so that the next rows
    // can build on it. Because it is the outcome that is stored, a default follows what the user's
    // palette says: a given on_surface also becomes on_background unless the palette has that one
    // too.
    resolved.emplace(role.name, gotheme::pick(palette, std::string(role.name), fallback));
  }
  // The bound must match the length of kSlotDefaults, which is indexed by n. The roles are
  // complete by now, so any of them may serve as a default here.
  for (int n = 0; n < 16; ++n) {
    // The same spelling as in the SCSS map and in the terminal rows of kKeys, without padding:
    // "term0", "term9", "term10".
    std::string slot = "term" + std::to_string(n);
    // A missing slot takes a role, so term1 falls back to error, "#ffb4ab" by default, and
    // terminal.ansiRed with it. The token colours differ here: syntax_color starts a missing slot
    // from "#888888", so without SCSS the terminal stays coloured while the syntax turns to tinted
    // grey.
    std::string value = gotheme::pick(scss, slot, get(kSlotDefaults[n]));
    // slot can be moved only now, in a statement of its own, as the call to pick above still reads
    // it.
    resolved.emplace(std::move(slot), std::move(value));
  }

  // The exact complement of dark_background in the theme code: a lightness of 0.5 counts as light
  // in both, so the workbench and the token colours change sides together. "#141218" has a
  // lightness of about 0.08 and is dark, "#fafafa" is at about 0.98 and is light. The resolved
  // role is tested, so a palette without a background is judged by its surface.
  const bool light = hex_to_hsl(get("background")).l >= 0.5;
  // Kept apart from resolved, so that role and slot names do not end up among the colours of the
  // document.
  gotheme::StringMap out;
  // The order of the rows does not affect the result: each reads only resolved and its own fields,
  // never a value written for another key.
  for (const Key& k : kKeys) {
    std::string value;
    // A dark background turns every row into Same, so the other cases are reached only in light
    // themes. There is no default label: an enumerator added to Light without a case here would
    // leave value empty, and the key would be written with no colour.
    switch (light ? k.light : Light::Same) {
      case Light::Same:
        // A literal is copied whole, alpha pair included, and its suffix is ignored: widget.shadow
        // stays "#00000060". For a name the suffix is joined on as text, with no colour
        // arithmetic, so "#d4b796" and "60" make "#d4b79660". This yields a valid eight-digit
        // colour only if the role itself has six digits. The pair "00" on
        // editor.lineHighlightBorder makes that border fully transparent.
        value = k.source.starts_with('#') ? std::string(k.source) : get(k.source) + std::string(k.suffix);
        break;
      // Gives check boxes, drop-downs and inputs a visible edge: their border is the transparent
      // "#00000000" on a dark background and the plain outline colour on a light one.
      case Light::Outline: value = get("outline"); break;
      // The same idea for the borders between large areas such as the side bar, the tabs and the
      // panel, with the outline_variant role in place of outline.
      case Light::OutlineVariant: value = get("outline_variant"); break;
      // The one case that computes a colour instead of joining text. The dark form fades the ink
      // with alpha "80"; here the ink goes in without a suffix and is fitted against the
      // background, with false asking for the darker direction, as syntax_color does on light
      // backgrounds.
      case Light::Placeholder: value = with_contrast(get("on_surface_variant"), get("background"), false); break;
      // Changes the role as well as the alpha: primary at 40 hex, about 25 per cent, where the
      // dark row uses primary_container at 66 hex, which is 40 per cent.
      case Light::Selection: value = get("primary") + "40"; break;
      // Weaker than the active selection in both modes, so the two can be told apart: 22 hex is
      // about 13 per cent against 25 here, and the dark rows have 20 against 40.
      case Light::InactiveSelection: value = get("primary") + "22"; break;
    }
    // value is a new string in every round, so moving it away leaves nothing behind for the next
    // row. An existing key would win over this one, which is why the table must not repeat a key.
    out.emplace(k.key, std::move(value));
  }
  // render_theme copies each entry into the "colors" map of the document; the order of the file
  // comes from sorting by key, not from the grouping of the table.
  return out;
}

}  // namespace accel::vscode
