// Stream mode's change detection and update planning, as pure functions:
// two frames give the rectangle that holds every changed pixel, and the
// rectangle with the window the controller holds gives the update of the
// fewest bus bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "frame_change.h"

namespace tintra {
namespace {

using Frame = std::vector<std::uint8_t>;

// A frame whose every byte differs from its neighbours'.
Frame pattern()
{
    Frame frame(frame_bytes);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>(i * 7 + i / 480);
    return frame;
}

ConstFrameBuffer view(const Frame& frame)
{
    return ConstFrameBuffer(frame.data(), frame_bytes);
}

// One byte of a pixel changed: the high byte (0) or the low one (1).
struct Change {
    int x, y, byte;
};

Frame changed(const Frame& before, const std::vector<Change>& changes)
{
    Frame after = before;
    for (const Change& c : changes)
        after[2 * static_cast<std::size_t>(c.y * 240 + c.x) + static_cast<std::size_t>(c.byte)] ^=
            0x01;
    return after;
}

// The rectangle around the changes, found the plain way: every pixel.
FrameArea plain_area(const Frame& before, const Frame& after)
{
    FrameArea area{240, 240, -1, -1};
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 240; ++x) {
            const std::size_t at = 2 * static_cast<std::size_t>(y * 240 + x);
            if (before[at] == after[at] && before[at + 1] == after[at + 1])
                continue;
            area = {std::min(area.x0, x), std::min(area.y0, y), std::max(area.x1, x),
                    std::max(area.y1, y)};
        }
    return area_empty(area) ? FrameArea{} : area;
}

TEST(ChangedArea, TheRectangleAroundEveryChangedPixel)
{
    const struct {
        std::vector<Change> changes;
        FrameArea area;
    } table[] = {
        {{}, {}},
        {{{0, 0, 0}}, {0, 0, 0, 0}},
        {{{239, 239, 1}}, {239, 239, 239, 239}},
        {{{120, 7, 1}}, {120, 7, 120, 7}},
        {{{5, 7, 0}, {200, 100, 1}}, {5, 7, 200, 100}},
        {{{200, 7, 0}, {5, 100, 1}}, {5, 7, 200, 100}},
        {{{239, 0, 1}, {0, 239, 0}}, whole_frame},
        {{{3, 0, 0}, {3, 239, 1}}, {3, 0, 3, 239}},
        {{{0, 50, 0}, {239, 50, 1}}, {0, 50, 239, 50}},
        {{{10, 10, 0}, {12, 5, 0}, {8, 20, 1}, {11, 15, 1}}, {8, 5, 12, 20}},
    };
    const Frame before = pattern();
    for (const auto& entry : table) {
        const Frame after = changed(before, entry.changes);
        EXPECT_EQ(changed_area(view(before), view(after)), entry.area) << "case " << &entry - table;
        EXPECT_EQ(changed_area(view(after), view(before)), entry.area) << "case " << &entry - table;
    }
}

// Scattered changes in small and large numbers, against every pixel looked at.
TEST(ChangedArea, AgreesWithLookingAtEveryPixel)
{
    std::mt19937 random(7);
    const Frame before = pattern();
    for (int round = 0; round < 200; ++round) {
        std::vector<Change> changes;
        const int count = round % 10 == 0 ? 0 : static_cast<int>(random() % 6) + 1;
        const int x0 = static_cast<int>(random() % 240), y0 = static_cast<int>(random() % 240);
        const int span = static_cast<int>(random() % 240) + 1;
        for (int i = 0; i < count; ++i)
            changes.push_back(
                {(x0 + static_cast<int>(random() % static_cast<unsigned>(span))) % 240,
                 (y0 + static_cast<int>(random() % static_cast<unsigned>(span))) % 240,
                 static_cast<int>(random() % 2)});
        const Frame after = changed(before, changes);
        EXPECT_EQ(changed_area(view(before), view(after)), plain_area(before, after))
            << "round " << round;
    }
}

TEST(WindowOf, TheFramePixelsInThePanelsAddressing)
{
    const FrameArea box{10, 20, 49, 59};
    EXPECT_EQ(window_of(box, {0, 0}), (PanelWindow{10, 49, 20, 59}));
    EXPECT_EQ(window_of(box, {0, 80}), (PanelWindow{10, 49, 100, 139}));
    EXPECT_EQ(window_of(box, {80, 0}), (PanelWindow{90, 129, 20, 59}));
    EXPECT_EQ(window_of(whole_frame, {0, 80}), (PanelWindow{0, 239, 80, 319}));
}

// Bus bytes: 5 for each window command needed, 1 for RAMWR, 2 a pixel.
TEST(PlanUpdate, TheFewestBusBytesThatHoldTheChange)
{
    const PanelWindow whole{0, 239, 0, 239};
    const PanelWindow box_window{10, 49, 20, 59};
    const struct {
        FrameArea changed;
        WindowOrigin origin;
        std::optional<PanelWindow> current;
        FrameArea area;  // sent
        PanelWindow window;
        bool set_columns, set_rows;
        std::size_t bus_bytes;
    } table[] = {
        // nothing changed: the memory write's command alone
        {{}, {0, 0}, whole, {}, {}, false, false, 1},
        {{}, {0, 0}, {}, {}, {}, false, false, 1},
        // everything: the window held already
        {whole_frame, {0, 0}, whole, whole_frame, whole, false, false, 1 + 115200},
        {whole_frame, {0, 0}, {}, whole_frame, whole, true, true, 11 + 115200},
        {whole_frame, {0, 0}, box_window, whole_frame, whole, true, true, 11 + 115200},
        // a 40x40 box: its rectangle, both windows
        {{10, 20, 49, 59}, {0, 0}, whole, {10, 20, 49, 59}, box_window, true, true, 11 + 3200},
        // again the same box: no window command
        {{10, 20, 49, 59},
         {0, 0},
         box_window,
         {10, 20, 49, 59},
         box_window,
         false,
         false,
         1 + 3200},
        // whole rows: the columns held already
        {{0, 20, 239, 59},
         {0, 0},
         whole,
         {0, 20, 239, 59},
         {0, 239, 20, 59},
         false,
         true,
         6 + 19200},
        // 239 of 240 columns in one row: the whole row costs 2 bytes more in
        // pixels and 5 less in window commands
        {{0, 10, 238, 10}, {0, 0}, whole, {0, 10, 239, 10}, {0, 239, 10, 10}, false, true, 6 + 480},
        // 239 of 240 columns in every row: the rows are the whole frame
        {{1, 0, 239, 239},
         {0, 0},
         whole,
         {1, 0, 239, 239},
         {1, 239, 0, 239},
         true,
         false,
         6 + 114720},
        // all but the last row, from a box's window: the rows, 480 bytes
        // fewer than the whole frame
        {{0, 0, 239, 238},
         {0, 0},
         box_window,
         {0, 0, 239, 238},
         {0, 239, 0, 238},
         true,
         true,
         11 + 114720},
        // changes in opposite corners span the frame: sent whole
        {{0, 0, 239, 239}, {0, 0}, box_window, whole_frame, whole, true, true, 11 + 115200},
        // a rotation whose rows start at 80, and one whose columns do
        {{10, 20, 49, 59},
         {0, 80},
         PanelWindow{0, 239, 80, 319},
         {10, 20, 49, 59},
         {10, 49, 100, 139},
         true,
         true,
         11 + 3200},
        {whole_frame,
         {0, 80},
         PanelWindow{0, 239, 80, 319},
         whole_frame,
         {0, 239, 80, 319},
         false,
         false,
         1 + 115200},
        {{0, 5, 239, 5},
         {80, 0},
         PanelWindow{80, 319, 0, 239},
         {0, 5, 239, 5},
         {80, 319, 5, 5},
         false,
         true,
         6 + 480},
    };
    for (const auto& entry : table) {
        const PictureUpdate update = plan_update(entry.changed, entry.origin, entry.current);
        const std::string shown = "case " + std::to_string(&entry - table);
        EXPECT_EQ(update.area, entry.area) << shown;
        if (!area_empty(entry.area)) {
            EXPECT_EQ(update.window, entry.window) << shown;
        }
        EXPECT_EQ(update.set_columns, entry.set_columns) << shown;
        EXPECT_EQ(update.set_rows, entry.set_rows) << shown;
        EXPECT_EQ(update.bus_bytes, entry.bus_bytes) << shown;
    }
}

}  // namespace
}  // namespace tintra
