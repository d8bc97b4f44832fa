/*
 * Paints a StringGrid into a disabled child window and keeps no copy of the cells, only a
 * reference to the grid and a font handle. A change in the grid invalidates the whole window, and
 * the next WM_PAINT reads every visible cell afresh. WM_PRINTCLIENT goes through the same Paint
 * with the caller's device context. Paint covers the whole client area itself, which is why
 * nothing here erases the background.
 */
#include "ui/grid_win.h"

#include <algorithm>

#include "ui/canvas_win.h"
#include "ui/form_win.h"
#include "util/scope_guard.h"

namespace brisal::ui {

namespace {

constexpr COLORREF kHeaderLineColour = RGB(0, 0, 0);
constexpr COLORREF kDataLineColour = RGB(192, 192, 192);
constexpr int kTextOffset = 2;

// With ETO_OPAQUE and no text, ExtTextOutW just fills the rectangle, so no brush has to be created
// and deleted. The background colour of `dc` stays changed.
void FillColour(HDC dc, const RECT& rect, COLORREF colour) {
    SetBkColor(dc, colour);
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
}

}  // namespace

StringGridControl::StringGridControl(FormWindow& form, StringGrid& grid, const Bounds& design, unsigned anchors)
    : Control(form, design, anchors), BaseWindow(form.App()), grid_(grid) {
    // For a child window the menu argument carries the control's id.
    CreateHandle(L"BrisalGrid", nullptr, nullptr, WS_EX_CLIENTEDGE, L"", WS_CHILD | WS_VISIBLE | WS_DISABLED, {},
                 form.Handle(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id())));
    // The callback captures `this`, so it must be cleared before the control goes away.
    grid_.SetOnChanged([this] {
        if (Handle()) {
            InvalidateRect(Handle(), nullptr, FALSE);
        }
    });
    Attached();
}

StringGridControl::~StringGridControl() {
    // The grid is only referenced and may change later; without this its callback would reach a
    // destroyed control.
    grid_.SetOnChanged(nullptr);
    DestroyHandle();
}

LRESULT StringGridControl::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint{};
            const HDC dc = BeginPaint(Handle(), &paint);
            if (dc) {
                // The guard calls EndPaint even when a draw-cell handler throws out of Paint.
                const ScopeGuard endPaint([&] { EndPaint(Handle(), &paint); });
                Paint(dc, paint.rcPaint);
            }
            return 0;
        }
        case WM_PRINTCLIENT: {
            RECT client{};
            GetClientRect(Handle(), &client);
            Paint(reinterpret_cast<HDC>(wParam), client);
            return 0;
        }
        case WM_ERASEBKGND:
            // Claims the background is erased: filling it before Paint covers it again would
            // flicker.
            return 1;
        case WM_SETFONT:
            // Only the handle is kept, so the sender must keep the font alive while the control
            // uses it. The low word of lParam asks for an immediate redraw.
            paintFont_ = reinterpret_cast<HFONT>(wParam);
            if (LOWORD(lParam)) {
                InvalidateRect(Handle(), nullptr, FALSE);
            }
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(paintFont_);
        default:
            return DefaultHandling(message, wParam, lParam);
    }
}

// Only cells that meet the clip rectangle are drawn, and told to the draw-cell handler. The
// handler may leave the device context as it likes: its state is restored after each cell. A
// failing handler ends the paint there; its failure goes on to the window procedure.
void StringGridControl::Paint(HDC dc, const RECT& clip) {
    // Undoes the font, text mode and colours on every way out, which matters for a device context
    // that WM_PRINTCLIENT lent.
    const int saved = SaveDC(dc);
    const ScopeGuard restore([&] { RestoreDC(dc, saved); });
    SelectObject(dc, paintFont_ ? static_cast<HGDIOBJ>(paintFont_) : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);

    RECT client{};
    GetClientRect(Handle(), &client);
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    const int cols = grid_.ColCount();
    const int rows = grid_.RowCount();
    const int fixedRows = grid_.FixedRows();
    if (cols == 0 || rows == 0) {
        FillColour(dc, client, window);
        return;
    }
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            const Rect cell = grid_.CellRect(col, row);
            const RECT cellRect = ToRECT(cell);
            RECT visible{};
            if (!IntersectRect(&visible, &cellRect, &clip)) {
                continue;
            }
            const bool header = row < fixedRows;
            // The first cell below the headers: with one fixed row, column 0 of row 1. If every
            // row is fixed, no cell is current.
            const bool current = row == fixedRows && col == 0;
            const int background = header ? COLOR_BTNFACE : current ? COLOR_HIGHLIGHT : COLOR_WINDOW;
            const int foreground = header ? COLOR_BTNTEXT : current ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT;
            // The system owns this brush; it must not be deleted.
            const HBRUSH brush = GetSysColorBrush(background);
            FillRect(dc, &cellRect, brush);
            SetTextColor(dc, GetSysColor(foreground));
            const std::wstring& text = grid_.Cell(col, row);
            ExtTextOutW(dc, cell.left + kTextOffset, cell.top + kTextOffset, ETO_CLIPPED, &cellRect, text.data(),
                        static_cast<UINT>(text.size()), nullptr);

            // If the handler throws, the RestoreDC below is skipped, but the guard's return to the
            // earlier level drops this one too.
            const int beforeHandler = SaveDC(dc);
            DcCanvas canvas(dc, brush);
            grid_.DrawCell(col, row, cell, canvas);
            RestoreDC(dc, beforeHandler);

            // Drawn after the handler, so that its drawing cannot cover the raised edge.
            if (header) {
                RECT edge = cellRect;
                DrawEdge(dc, &edge, BDR_RAISEDINNER, BF_RECT);
            }
        }
    }

    // Grid lines in the gaps after each column and each row; the window colour beyond them.
    for (const StringGrid::Line& line : grid_.GridLines()) {
        FillColour(dc, ToRECT(line.rect), line.header ? kHeaderLineColour : kDataLineColour);
    }
    // With an extent of 200 by 100 in a client area of 300 by 150, this fills x 200 to 300 at full
    // height, and the next call fills y 100 to 150 below the cells. The maximum leaves an empty
    // rectangle when the table is larger than the window.
    const auto [width, height] = grid_.Extent();
    FillColour(dc, {width, 0, std::max(width, static_cast<int>(client.right)), client.bottom}, window);
    FillColour(dc, {0, height, width, std::max(height, static_cast<int>(client.bottom))}, window);
}

}  // namespace brisal::ui
