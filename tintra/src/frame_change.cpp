/*
 * Finds where two frames differ and chooses the cheapest panel update that covers the difference.
 * changed_area shrinks the frame to the differing rows, then to the differing columns; plan_update
 * prices that rectangle against wider areas through update_of. Nothing is kept between calls, so
 * the caller passes in the window the controller holds.
 */
#include "frame_change.h"

#include <cstring>

namespace tintra {

namespace {

bool same_row(ConstFrameBuffer before, ConstFrameBuffer after, std::size_t row_bytes, int y)
{
    const std::size_t at = row_bytes * static_cast<std::size_t>(y);
    return std::memcmp(before.data() + at, after.data() + at, row_bytes) == 0;
}

bool same_pixel(const std::uint8_t* before, const std::uint8_t* after, int x)
{
    const std::size_t at = bytes_per_pixel * static_cast<std::size_t>(x);
    return before[at] == after[at] && before[at + 1] == after[at + 1];
}

// `area` with the window commands that `current` leaves needed, and its cost.
PictureUpdate update_of(FrameArea area, WindowOrigin origin,
                        const std::optional<PanelWindow>& current)
{
    PictureUpdate update;
    update.area = area;
    update.window = window_of(area, origin);
    // Columns and rows are judged apart. With a whole 240 x 240 window held, an update of rows 10
    // to 19 at full width needs RASET alone: 5 + 1 + 2 * 2400 = 4806 bytes.
    update.set_columns = !current || current->first_column != update.window.first_column ||
                         current->last_column != update.window.last_column;
    update.set_rows = !current || current->first_row != update.window.first_row ||
                      current->last_row != update.window.last_row;
    // Both ends are included, hence the + 1. The area must not be empty: a negative side would
    // wrap to a huge std::size_t.
    const auto pixels = static_cast<std::size_t>(area.x1 - area.x0 + 1) *
                        static_cast<std::size_t>(area.y1 - area.y0 + 1);
    update.bus_bytes = window_command_bytes * (update.set_columns ? 1 : 0) +
                       window_command_bytes * (update.set_rows ? 1 : 0) +
                       memory_write_command_bytes + bytes_per_pixel * pixels;
    return update;
}

}  // namespace

FrameArea changed_area(ConstFrameBuffer before, ConstFrameBuffer after, FrameShape shape)
{
    const std::size_t row_bytes = bytes_per_pixel * static_cast<std::size_t>(shape.width);
    int top = 0;
    while (top < shape.height && same_row(before, after, row_bytes, top))
        ++top;
    if (top == shape.height)
        return {};
    int bottom = shape.height - 1;
    // Needs no bound of its own, since row `top` is known to differ and stops it.
    while (same_row(before, after, row_bytes, bottom))
        --bottom;
    // Each row is looked at only from the edges to the columns found so far.
    int left = shape.width, right = -1;
    for (int y = top; y <= bottom; ++y) {
        const std::uint8_t* a = before.data() + row_bytes * static_cast<std::size_t>(y);
        const std::uint8_t* b = after.data() + row_bytes * static_cast<std::size_t>(y);
        int x = 0;
        while (x < left && same_pixel(a, b, x))
            ++x;
        // A row with no difference left of `left` ends with x == left and changes nothing; `right`
        // works the same way.
        left = x < left ? x : left;
        x = shape.width - 1;
        while (x > right && same_pixel(a, b, x))
            --x;
        right = x > right ? x : right;
    }
    return {left, top, right, bottom};
}

PanelWindow window_of(FrameArea area, WindowOrigin origin)
{
    return {origin.column + area.x0, origin.column + area.x1, origin.row + area.y0,
            origin.row + area.y1};
}

PictureUpdate plan_update(FrameArea changed, WindowOrigin origin,
                          std::optional<PanelWindow> current, FrameShape shape)
{
    if (area_empty(changed)) {
        PictureUpdate update;
        update.bus_bytes = memory_write_command_bytes;
        return update;
    }
    PictureUpdate best = update_of(whole_area(shape), origin, current);
    const FrameArea candidates[] = {
        {0, changed.y0, shape.width - 1, changed.y1},  // the rows
        changed,                                       // the rectangle
    };
    for (const FrameArea& area : candidates) {
        const PictureUpdate update = update_of(area, origin, current);
        // Candidates run from larger to smaller, so the strict comparison leaves a tie with the
        // larger. One changed pixel under a held 240 x 240 window costs 115201, 486 or 13 bytes,
        // and the rectangle wins.
        if (update.bus_bytes < best.bus_bytes)
            best = update;
    }
    return best;
}

}  // namespace tintra
