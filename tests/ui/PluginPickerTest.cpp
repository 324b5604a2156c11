// The plugin picker in a real sheet over the real catalogue: its rows from a list file
// of two manufacturers and one entry without, the checkmark, the search, Return,
// Escape and Close, the completion, and Rescan/Stop with a real scan of a temporary
// VST3 folder (scanner children of this build's TENVORA), driven with xdotool.
#include "CatalogueTestSupport.h"
#include "SheetTestSupport.h"

#include "ControllerTestSupport.h"

#include "catalogue/PluginCatalog.h"
#include "controller/HostController.h"
#include "support/TempHome.h"
#include "ui/strips/PluginPickerComponent.h"

using namespace kit_test;
using Kind = PluginPickerComponent::RowKind;

namespace
{
const juce::String enDash = juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x93 "));

juce::String describe (const PluginPickerComponent::Row& row)
{
    switch (row.kind)
    {
        case Kind::noPlugin: return "none:" + row.text;
        case Kind::status: return "status:" + row.text;
        case Kind::manufacturer: return "group:" + row.text;
        case Kind::plugin: return "plugin:" + row.text;
    }
    return {};
}

juce::StringArray rowsOf (const PluginPickerComponent& picker)
{
    juce::StringArray out;
    for (const auto& row : picker.rows)
        out.add (describe (row));
    return out;
}

PluginPickerComponent* findPicker (juce::Component& c)
{
    if (auto* p = dynamic_cast<PluginPickerComponent*> (&c))
        return p;
    for (auto* child : c.getChildren())
        if (auto* p = findPicker (*child))
            return p;
    return nullptr;
}

// Completions as they come, each with whether a sheet was still modal or on the screen.
struct Completions
{
    struct Call
    {
        std::optional<PluginComponent> choice;
        bool sheetModal = false;
    };
    std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();

    std::function<void (std::optional<PluginComponent>)> callback() const
    {
        return [list = calls] (std::optional<PluginComponent> choice) {
            auto* sheet = findSheet();
            list->push_back ({ std::move (choice), sheet != nullptr && sheet->isCurrentlyModal() });
        };
    }
};

const juce::StringArray fixtureRows {
    "none:No Plugin (direct passthrough)",
    "group:Damien Zammit", "plugin:ZaMaximX2", "plugin:ZamComp", "plugin:ZamEQ2",
    "group:Tenvora Tests", "plugin:TenvoraTestDelay", "plugin:TenvoraTestGain",
    "group:Unknown Manufacturer", "plugin:Plain Gate",
};

class PluginPickerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        catalogue_testing::resetCatalogue();
        const auto fixture = juce::File (TENVORA_SOURCE_DIR).getChildFile ("tests/fixtures/picker/VST3 Plugins.xml");
        PluginCatalog::vst3ListFile().getParentDirectory().createDirectory();
        ASSERT_TRUE (fixture.copyFileTo (PluginCatalog::vst3ListFile()));
    }

    void TearDown() override { catalogue_testing::resetCatalogue(); }

    PluginComponent listed (const juce::String& name)
    {
        catalogue.loadVst3List();
        for (const auto& p : catalogue.vst3)
            if (p.name == name)
                return p;
        ADD_FAILURE() << name << " is not in the list";
        return {};
    }

    // Opens the picker through showPluginPicker from a window at scale 1.
    PluginPickerComponent* open (std::optional<PluginComponent> current, const Completions& completions)
    {
        showPluginPicker (*main.content, std::move (current), completions.callback());
        sheet = findSheet();
        if (sheet == nullptr)
            return nullptr;
        testing_support::runMessageLoopUntil ([this] { return sheet->isShowing() && sheet->hasKeyboardFocus (true); });
        return findPicker (*sheet);
    }

    // The screen point at the centre of a row of the picker's list.
    static juce::Point<int> rowOnScreen (PluginPickerComponent& picker, int row)
    {
        return picker.list.localPointToGlobal (picker.list.getRowPosition (row, true).getCentre());
    }

    static juce::Point<int> centreOnScreen (juce::Component& c)
    {
        return c.localPointToGlobal (c.getLocalBounds().getCentre());
    }

    bool sheetGone() { return countSheets() == 0; }

    testing_support::TempHome home;
    ScopedThemeLook look;
    SheetCleanup cleanup;
    ScaledMainWindow main { 1.0f };
    PluginCatalog& catalogue = PluginCatalog::getInstance();
    SheetWindow* sheet = nullptr;
};
}

// Rows in the wrong order or grouping, a missing "Unknown Manufacturer" heading, a
// status row without a scan, or a checkmark on a row that is not the current plugin.
TEST_F (PluginPickerTest, ListsTheFileGroupedByManufacturerWithTheCheckmarkOnTheCurrentPlugin)
{
    ASSERT_TRUE (haveDisplay());
    // Rows are selected under the pointer: keep it off the sheet for the picture.
    ASSERT_TRUE (xdotool ({ "mousemove", "2", "2" }));
    Completions completions;
    auto* picker = open (listed ("TenvoraTestGain"), completions);
    ASSERT_NE (picker, nullptr);

    EXPECT_EQ (sheet->getName(), "Select Plugin");
    EXPECT_EQ (sheet->getWidth(), 480);
    EXPECT_EQ (sheet->getHeight(), 560);
    EXPECT_EQ (picker->getLocalBounds(), juce::Rectangle<int> (0, 0, 480, 560));
    EXPECT_EQ (rowsOf (*picker), fixtureRows);
    EXPECT_FALSE (picker->formatSwitch.isVisible());
    EXPECT_TRUE (picker->rescanButton.isVisible());
    EXPECT_EQ (picker->rescanButton.label, "Rescan");
    EXPECT_EQ (picker->rescanButton.symbolName, "arrow.clockwise");

    // The layout at 480 x 560.
    EXPECT_EQ (picker->closeButton.getBounds(), juce::Rectangle<int> (404, 11, 60, 26));
    EXPECT_EQ (picker->rescanButton.getBounds(), juce::Rectangle<int> (16, 51, 92, 24));
    EXPECT_EQ (picker->searchField.getBounds(), juce::Rectangle<int> (16, 84, 448, 34));
    EXPECT_EQ (picker->list.getBounds(), juce::Rectangle<int> (8, 126, 470, 426));
    EXPECT_EQ (picker->list.getRowHeight(), 30);

    // The window as the X server shows it, checked in as the picker's picture.
    testing_support::runMessageLoopFor (100);
    const auto windowId = testing_support::windowIdOf (*sheet);
    const auto image = testing_support::captureWindow (windowId);
    ASSERT_TRUE (image.isValid());
    ASSERT_EQ (image.getWidth(), 480);
    ASSERT_EQ (image.getHeight(), 560);
    testing_support::savePng (image, outputFile ("plugin-picker.png"));

    EXPECT_TRUE (close (pixel (image, 3, 3), Theme::windowBackground, 3));
    EXPECT_TRUE (close (pixel (image, 200, 88), Theme::control, 3));     // the search field's background
    EXPECT_TRUE (close (pixel (image, 200, 126 + 10 * 30 + 10), Theme::windowBackground, 3)); // the list below its rows
    // Rows: the no-plugin and plugin rows filled in the panel colour, headings not filled.
    const auto rowY = [&] (int row) { return 126 + row * 30; };
    EXPECT_TRUE (close (pixel (image, 300, rowY (0) + 3), Theme::panel, 3));
    EXPECT_TRUE (close (pixel (image, 300, rowY (2) + 3), Theme::panel, 3));
    EXPECT_TRUE (close (pixel (image, 300, rowY (1) + 3), Theme::windowBackground, 3));

    // The accent checkmark on the current plugin's row (7) only: at its right end,
    // 8 px in and 20 px wide.
    const auto accentPixelsIn = [&] (int row) {
        int n = 0;
        for (int y = rowY (row); y < rowY (row) + 30; ++y)
            for (int x = 8 + 470 - 8 - 20; x < 8 + 470 - 8; ++x)
                if (close (pixel (image, x, y), Theme::accent, 40))
                    ++n;
        return n;
    };
    EXPECT_GT (accentPixelsIn (7), 4);
    for (int row : { 0, 2, 3, 4, 6, 9 })
        EXPECT_EQ (accentPixelsIn (row), 0) << "row " << row;

    // The picture kept in the source tree matches what is drawn now.
    const auto kept = testing_support::compareWithReference (image, image.getBounds(),
                                                             testing_support::referenceScreenshot ("plugin-picker.png"), 24);
    EXPECT_TRUE (kept.comparable);
    EXPECT_LT (kept.differingShare(), 0.01) << kept.differingPixels << " pixels differ";
}

// A checkmark on a plugin that merely shares the name, or any checkmark with no
// current plugin.
TEST_F (PluginPickerTest, TheCheckmarkFollowsTheSamePluginNotTheName)
{
    auto sameName = listed ("ZamComp");
    sameName.identifier = "/elsewhere/ZamComp.vst3";
    auto renamed = listed ("ZamComp");
    renamed.name = "Compressor";

    struct Case { const char* what; std::optional<PluginComponent> current; int checkedRows; };
    const Case cases[] = {
        { "no current plugin", std::nullopt, 0 },
        { "same id, other file", sameName, 0 },
        { "same plugin under another name", renamed, 1 },
    };
    for (const auto& c : cases)
    {
        PluginPickerComponent picker (c.current, {});
        int checked = 0;
        for (const auto& row : picker.rows)
            if (row.kind == Kind::plugin && c.current.has_value() && row.plugin->isSamePlugin (*c.current))
                ++checked;
        EXPECT_EQ (checked, c.checkedRows) << c.what;
    }
}

// Typing does not filter as the text changes, a search with no match still chooses on
// Return, Return without a selection chooses nothing or not the first plugin of the
// first group, or the completion comes while the sheet is still modal or more than once.
TEST_F (PluginPickerTest, TypingFiltersLiveAndReturnChoosesTheFirstPluginOfTheFirstGroup)
{
    ASSERT_TRUE (haveDisplay());
    Completions completions;
    auto* picker = open (std::nullopt, completions);
    ASSERT_NE (picker, nullptr);

    ASSERT_TRUE (clickOnScreen (centreOnScreen (picker->searchField)));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return picker->searchField.hasKeyboardFocus (false); }));
    ASSERT_TRUE (xdotool ({ "type", "--delay", "30", "zam" }));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return picker->searchField.getText() == "zam"; }));
    EXPECT_EQ (rowsOf (*picker), (juce::StringArray { "none:No Plugin (direct passthrough)", "group:Damien Zammit",
                                                      "plugin:ZaMaximX2", "plugin:ZamComp", "plugin:ZamEQ2" }));

    // One more letter that matches nothing leaves the no-plugin row; Return chooses nothing.
    ASSERT_TRUE (xdotool ({ "type", "q" }));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return picker->searchField.getText() == "zamq"; }));
    EXPECT_EQ (rowsOf (*picker), (juce::StringArray { "none:No Plugin (direct passthrough)" }));
    ASSERT_TRUE (xdotool ({ "key", "Return" }));
    testing_support::runMessageLoopFor (200);
    EXPECT_TRUE (completions.calls->empty());
    ASSERT_EQ (countSheets(), 1);

    // Back to "zam": Return chooses ZaMaximX2, the first of the first group, though no
    // row was selected.
    ASSERT_TRUE (xdotool ({ "key", "BackSpace" }));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return picker->rows.size() == 5; }));
    picker->list.deselectAllRows();
    ASSERT_TRUE (xdotool ({ "key", "Return" }));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! completions.calls->empty(); }));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return sheetGone(); }));
    testing_support::runMessageLoopFor (200);
    ASSERT_EQ (completions.calls->size(), 1u);
    const auto& call = completions.calls->front();
    ASSERT_TRUE (call.choice.has_value());
    EXPECT_EQ (call.choice->name, "ZaMaximX2");
    EXPECT_TRUE (call.choice->isSamePlugin (listed ("ZaMaximX2")));
    EXPECT_FALSE (call.sheetModal);
}

// A click on a plugin or the no-plugin row not choosing it (or choosing twice), a click
// on a heading choosing something, or Escape and Close calling the completion.
TEST_F (PluginPickerTest, ClicksChooseRowsAndEveryOtherWayOutChoosesNothing)
{
    ASSERT_TRUE (haveDisplay());
    struct Case { const char* what; std::function<bool (PluginPickerComponent&)> act; bool chooses; juce::String chosen; };
    const Case cases[] = {
        { "click on ZamEQ2", [] (PluginPickerComponent& p) { return clickOnScreen (rowOnScreen (p, 4)); }, true, "ZamEQ2" },
        { "click on the no-plugin row", [] (PluginPickerComponent& p) { return clickOnScreen (rowOnScreen (p, 0)); }, true, {} },
        { "Close", [] (PluginPickerComponent& p) { return clickOnScreen (centreOnScreen (p.closeButton)); }, false, {} },
        { "Escape in the list", [] (PluginPickerComponent& p) {
              p.list.grabKeyboardFocus();
              return xdotool ({ "key", "Escape" });
          }, false, {} },
        { "Escape in the search field", [] (PluginPickerComponent& p) {
              return clickOnScreen (centreOnScreen (p.searchField)) && xdotool ({ "key", "Escape" });
          }, false, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Completions completions;
        auto* picker = open (listed ("ZamComp"), completions);
        ASSERT_NE (picker, nullptr);
        ASSERT_TRUE (c.act (*picker));
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return sheetGone(); }));
        testing_support::runMessageLoopFor (100);
        ASSERT_EQ (completions.calls->size(), c.chooses ? 1u : 0u);
        if (c.chooses)
        {
            EXPECT_EQ (completions.calls->front().choice.has_value(), c.chosen.isNotEmpty());
            if (c.chosen.isNotEmpty())
            {
                EXPECT_EQ (completions.calls->front().choice->name, c.chosen);
            }
            EXPECT_FALSE (completions.calls->front().sheetModal);
        }
    }

    // A click on a heading only selects it.
    Completions completions;
    auto* picker = open (std::nullopt, completions);
    ASSERT_NE (picker, nullptr);
    ASSERT_TRUE (clickOnScreen (rowOnScreen (*picker, 1)));
    testing_support::runMessageLoopFor (200);
    EXPECT_TRUE (completions.calls->empty());
    EXPECT_EQ (countSheets(), 1);
}

// The round trip a slot makes with a real controller: the checkmark not on the slot's
// plugin, or the completion not reaching the controller (or reaching it while the
// sheet still holds the keyboard and pointer).
TEST_F (PluginPickerTest, ASlotsPluginIsCheckedAndTheChoiceReachesTheController)
{
    ASSERT_TRUE (haveDisplay());
    // The file lists the real zam-plugins: the slot's plugin, as the controller loads
    // it, is the list's entry.
    const auto zamComp = controller_test::systemPlugin ("ZamComp");
    ASSERT_TRUE (zamComp.isSamePlugin (listed ("ZamComp")));
    auto controller = std::make_unique<HostController>();
    controller->setPlugin (0, 0, zamComp);
    ASSERT_TRUE (controller->channels[0].slots[0].plugin.has_value());
    // The chosen plugin is looked at on the message thread; let that end before the clicks.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! controller->probing(); }));

    Completions completions;
    bool modalWhenSet = true;
    showPluginPicker (*main.content, controller->channels[0].slots[0].plugin,
                      [&, record = completions.callback()] (std::optional<PluginComponent> choice) {
                          record (choice);
                          modalWhenSet = juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
                          controller->setPlugin (0, 0, choice);
                      });
    sheet = findSheet();
    ASSERT_NE (sheet, nullptr);
    auto* picker = findPicker (*sheet);
    ASSERT_NE (picker, nullptr);
    int checked = -1;
    for (size_t i = 0; i < picker->rows.size(); ++i)
        if (picker->rows[i].plugin.has_value() && picker->rows[i].plugin->isSamePlugin (*picker->current))
            checked = (int) i;
    EXPECT_EQ (checked, 3);   // ZamComp, the second of Damien Zammit's

    // Once the sheet has the focus the server has it on the screen and takes clicks.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return sheet->isShowing() && sheet->hasKeyboardFocus (true); }));
    ASSERT_TRUE (clickOnScreen (rowOnScreen (*picker, 4)));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return sheetGone(); }));
    ASSERT_EQ (completions.calls->size(), 1u);
    EXPECT_FALSE (modalWhenSet);
    ASSERT_TRUE (controller->channels[0].slots[0].plugin.has_value());
    EXPECT_EQ (controller->channels[0].slots[0].plugin->name, "ZamEQ2");
    controller_test::release (controller);
}

// The touchscreen sizes not applied, or a narrow or short picker giving a child a
// negative size or the close button a place outside the inner width.
TEST_F (PluginPickerTest, LaysOutForTouchAndWhenSmall)
{
    struct Case
    {
        const char* what;
        bool touch;
        int w, h;
        juce::Rectangle<int> close, rescan, search, list;
        int rowHeight;
    };
    const Case cases[] = {
        { "touch sheet", true, 540, 660, { 444, 7, 80, 34 }, { 16, 51, 120, 34 }, { 16, 94, 508, 42 }, { 8, 144, 530, 508 }, 42 },
        { "narrower than the close button", false, 70, 560, { 5, 11, 60, 26 }, { 16, 51, 92, 24 }, { 16, 84, 38, 34 }, { 8, 126, 60, 426 }, 30 },
        { "shorter than the header", false, 480, 40, { 404, 7, 60, 26 }, { 16, 40, 92, 0 }, { 16, 40, 448, 0 }, { 8, 40, 470, 0 }, 30 },
        { "room for part of the field", false, 480, 100, { 404, 11, 60, 26 }, { 16, 51, 92, 24 }, { 16, 84, 448, 16 }, { 8, 100, 470, 0 }, 30 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Theme::TouchscreenFriendly = c.touch;
        PluginPickerComponent picker (std::nullopt, {});
        picker.setSize (c.w, c.h);
        Theme::TouchscreenFriendly = false;
        EXPECT_EQ (picker.closeButton.getBounds(), c.close);
        EXPECT_EQ (picker.rescanButton.getBounds(), c.rescan);
        EXPECT_EQ (picker.searchField.getBounds(), c.search);
        EXPECT_EQ (picker.list.getBounds(), c.list);
        EXPECT_EQ (picker.list.getRowHeight(), c.rowHeight);
    }
}

// An empty list without a scan showing nothing to say what to do, or a status row
// saying a scan runs when none does.
TEST_F (PluginPickerTest, AnEmptyListAsksForARescan)
{
    ASSERT_TRUE (PluginCatalog::vst3ListFile().deleteFile());
    PluginPickerComponent picker (std::nullopt, {});
    EXPECT_FALSE (picker.loading);
    EXPECT_EQ (rowsOf (picker), (juce::StringArray { "none:No Plugin (direct passthrough)",
                                                     "status:No VST3 plugins listed yet" + enDash + "press Rescan" }));
}

// A catalogue answer reaching a picker that has gone (a use after free) or one that
// now shows the other format; the hidden switch's Audio Unit side listing VST3s.
TEST_F (PluginPickerTest, TheFormatSwitchShowsTheEmptyAudioUnitListAndLateAnswersAreDropped)
{
    Completions completions;
    auto picker = std::make_unique<PluginPickerComponent> (std::nullopt, completions.callback());
    EXPECT_EQ (rowsOf (*picker), fixtureRows);

    picker->formatSwitch.onChange (false);
    EXPECT_EQ (picker->format, 0);
    EXPECT_FALSE (picker->rescanButton.isVisible());
    EXPECT_EQ (rowsOf (*picker), (juce::StringArray { "none:No Plugin (direct passthrough)" }));

    picker->formatSwitch.onChange (true);
    EXPECT_EQ (picker->format, 1);
    EXPECT_TRUE (picker->rescanButton.isVisible());
    EXPECT_EQ (rowsOf (*picker), fixtureRows);

    std::weak_ptr<bool> alive = picker->alive;
    auto flag = alive.lock();
    picker.reset();
    EXPECT_FALSE (*flag);
    EXPECT_TRUE (completions.calls->empty());
}

// Rescan not starting a scan, the status row without its percentage and file, Stop
// leaving "Stop" on the button until the next change message or dropping the list,
// or a scan's end leaving the status row.
TEST_F (PluginPickerTest, RescanShowsTheProgressStopTurnsBackAtOnceAndTheEndReplacesTheStatusRow)
{
    ASSERT_TRUE (haveDisplay());
    testing_support::TempFolder folder;
    for (const auto& name : { "ZamComp", "ZamEQ2", "ZamGate", "ZamDelay" })
        catalogue_testing::linkSystemBundle (folder.path(), name);
    for (const auto& name : { "TenvoraTestGain", "TenvoraTestDelay", "TenvoraTestCrash" })
        catalogue_testing::linkTestBundle (folder.path(), name, name);
    // A plugin that never finishes loading keeps the first scan running until Stop.
    const auto hanging = catalogue_testing::linkTestBundle (folder.path(), "TenvoraTestCrash", "ZzTenvoraTestHang");
    catalogue_testing::ScopedScannerExecutable scanner;
    catalogue.scanOptions.folders = juce::FileSearchPath (folder.path().getFullPathName());
    catalogue.scanOptions.publishIntervalMs = 0;
    catalogue.scanOptions.replyDeadlineMs = 20000;

    Completions completions;
    auto* picker = open (std::nullopt, completions);
    ASSERT_NE (picker, nullptr);

    const juce::String fileShown = "Scanning VST3 plugins: ";

    const auto statusRow = [&] () -> juce::String {
        for (const auto& row : picker->rows)
            if (row.kind == Kind::status)
                return row.text;
        return {};
    };
    // What the button shows right after its own click, before any change message.
    struct AfterClick { bool clicked = false, scanning = false; juce::String label, symbol; size_t listed = 0; juce::String status; size_t inCatalogue = 0; };
    AfterClick after;
    auto clickHandler = picker->rescanButton.onClick;
    picker->rescanButton.onClick = [&, clickHandler] {
        clickHandler();
        after = { true, catalogue.isScanning(), picker->rescanButton.label, picker->rescanButton.symbolName, picker->plugins.size(),
                  statusRow(), catalogue.vst3.size() };
    };
    const auto clickRescan = [&] {
        after = {};
        return clickOnScreen (centreOnScreen (picker->rescanButton))
            && testing_support::runMessageLoopUntil ([&] { return after.clicked; });
    };

    ASSERT_TRUE (clickRescan());
    EXPECT_TRUE (after.scanning);
    EXPECT_TRUE (after.status.startsWith (fileShown)) << after.status;
    EXPECT_EQ (after.label, "Stop");
    EXPECT_EQ (after.symbol, "stop.fill");
    ASSERT_TRUE (catalogue.isScanning());
    EXPECT_EQ (picker->rescanButton.label, "Stop");
    EXPECT_EQ (picker->rescanButton.symbolName, "stop.fill");
    // A file's name after the percentage, as the scan reaches it.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return statusRow().contains (enDash); }));
    {
        const auto text = statusRow();
        EXPECT_TRUE (text.startsWith (fileShown)) << text;
        const auto percent = text.fromFirstOccurrenceOf (fileShown, false, false).upToFirstOccurrenceOf ("%", false, false);
        EXPECT_TRUE (percent.containsOnly ("0123456789")) << text;
        EXPECT_TRUE (percent.getIntValue() >= 0 && percent.getIntValue() <= 100) << text;
        EXPECT_TRUE (text.fromFirstOccurrenceOf (enDash, false, false).isNotEmpty()) << text;
    }
    // After a publish the scan's finds are listed beside the file's entries.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return catalogue.vst3.size() > 6 && catalogue.isScanning(); }));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return picker->plugins.size() == catalogue.vst3.size(); }));

    // Stop: the button reads Rescan as soon as the click has been handled, the list stays.
    ASSERT_TRUE (clickRescan());
    EXPECT_FALSE (after.scanning);
    EXPECT_EQ (after.label, "Rescan");
    EXPECT_EQ (after.symbol, "arrow.clockwise");
    EXPECT_EQ (after.listed, after.inCatalogue);
    EXPECT_FALSE (catalogue.isScanning());
    EXPECT_TRUE (statusRow().isEmpty());
    EXPECT_GT (after.inCatalogue, 6u);
    // A find the scan had already sent can still reach the catalogue after Stop (seen
    // once on a loaded machine); the list follows the catalogue and loses nothing.
    testing_support::runMessageLoopFor (300);
    const auto kept = catalogue.vst3.size();
    EXPECT_GE (kept, after.inCatalogue);
    EXPECT_EQ (picker->plugins.size(), kept);
    EXPECT_TRUE (rowsOf (*picker).contains ("plugin:ZamEQ2"));

    // A scan run to its end: the status row goes and every bundle that loads is listed.
    ASSERT_TRUE (hanging.deleteRecursively());
    ASSERT_TRUE (clickRescan());
    EXPECT_TRUE (after.scanning);
    EXPECT_TRUE (after.status.startsWith (fileShown)) << after.status;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! catalogue.isScanning(); }, 120000));
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return statusRow().isEmpty(); }));
    EXPECT_EQ (picker->rescanButton.label, "Rescan");
    const auto rows = rowsOf (*picker);
    for (const auto& name : { "ZamGate", "ZamDelay", "TenvoraTestGain", "Plain Gate" })
        EXPECT_TRUE (rows.contains ("plugin:" + juce::String (name))) << name << "\n" << rows.joinIntoString ("\n");
    EXPECT_FALSE (rows.joinIntoString ("\n").contains ("TenvoraTestCrash"));
    EXPECT_TRUE (completions.calls->empty());
}
