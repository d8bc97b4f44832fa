#include "ui/grid_qt.h"

#include <qdrawutil.h>
#include <QAbstractEventDispatcher>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <exception>

#include "ui/canvas_qt.h"
#include "ui/text_qt.h"

namespace brisal::ui {

namespace {

const QColor kHeaderLineColour(0, 0, 0);
const QColor kDataLineColour(192, 192, 192);
constexpr int kTextOffset = 2;

}  // namespace

StringGridView::StringGridView(FormWidget& form, StringGrid& grid, const Bounds& design, unsigned anchors)
    : QFrame(&form), PlacedControl(form, design, anchors), grid_(grid) {
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setEnabled(false);
    setFocusPolicy(Qt::NoFocus);
    grid_.SetOnChanged([this] { repaintPending_ = true; });
    // Compared once the event loop has nothing left to do: the changes of the event are all in
    // by then, and an event that changed nothing costs no posted event and no extra loop pass.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this, [this] {
        if (repaintPending_) {
            RepaintChanges();
        }
    });
    shown_ = Current();
    Layout();
}

StringGridView::~StringGridView() {
    grid_.SetOnChanged(nullptr);
}

StringGridView::Shown StringGridView::Current() const {
    Shown current;
    current.fixedRows = grid_.FixedRows();
    for (int row = 0; row < grid_.RowCount(); ++row) {
        for (int col = 0; col < grid_.ColCount(); ++col) {
            current.texts.push_back(grid_.Cell(col, row));
            current.rects.push_back(grid_.CellRect(col, row));
        }
    }
    return current;
}

// A watch cycle empties cells and fills them again, mostly with what they held: painting each
// change as it came would redraw the whole table every cycle for nothing.
void StringGridView::RepaintChanges() {
    repaintPending_ = false;
    Shown current = Current();
    if (current.rects != shown_.rects || current.fixedRows != shown_.fixedRows) {
        update();
    } else {
        const QPoint origin = contentsRect().topLeft();
        for (std::size_t i = 0; i < current.texts.size(); ++i) {
            if (current.texts[i] != shown_.texts[i]) {
                update(ToQRect(current.rects[i]).translated(origin));
            }
        }
    }
    shown_ = std::move(current);
}

void StringGridView::Layout() {
    const Bounds placed = Placed();
    setGeometry(placed.left, placed.top, std::max(placed.width, 0), std::max(placed.height, 0));
}

// Drawn in the colours of an enabled grid: being disabled only keeps input away. Only cells that
// meet the area to paint are drawn and told to the handler, which may leave the painter as it
// likes: its state is restored after each cell. A failure of the handler is shown once painting
// is over: an error box opened inside a paint event would run its modal loop under an active
// painter.
void StringGridView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect inside = contentsRect();
    painter.setClipRect(inside);
    painter.translate(inside.topLeft());
    const QRect clip = event->rect().translated(-inside.topLeft()) & QRect(QPoint(0, 0), inside.size());

    const QPalette colours = palette();
    const QColor window = colours.color(QPalette::Active, QPalette::Base);
    const int cols = grid_.ColCount();
    const int rows = grid_.RowCount();
    const int fixedRows = grid_.FixedRows();
    if (cols == 0 || rows == 0) {
        painter.fillRect(clip, window);
        return;
    }
    std::exception_ptr failure;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            const Rect cell = grid_.CellRect(col, row);
            const QRect cellRect = ToQRect(cell);
            if (!cellRect.intersects(clip)) {
                continue;
            }
            const bool header = row < fixedRows;
            const bool current = row == fixedRows && col == 0;
            const QPalette::ColorRole background = header    ? QPalette::Button
                                                   : current ? QPalette::Highlight
                                                             : QPalette::Base;
            const QPalette::ColorRole foreground = header    ? QPalette::ButtonText
                                                   : current ? QPalette::HighlightedText
                                                             : QPalette::Text;
            const QBrush brush = colours.brush(QPalette::Active, background);
            painter.fillRect(cellRect, brush);
            painter.setPen(colours.color(QPalette::Active, foreground));
            painter.save();
            painter.setClipRect(cellRect, Qt::IntersectClip);
            painter.drawText(cellRect.adjusted(kTextOffset, kTextOffset, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                             ToQString(grid_.Cell(col, row)));
            painter.restore();

            painter.save();
            PainterCanvas canvas(painter, brush);
            try {
                grid_.DrawCell(col, row, cell, canvas);
            } catch (...) {
                if (!failure) {
                    failure = std::current_exception();
                }
            }
            painter.restore();

            if (header) {
                qDrawShadePanel(&painter, cellRect, colours, false, 1);
            }
        }
    }

    // Grid lines in the gaps after each column and each row; the window colour beyond them.
    for (const StringGrid::Line& line : grid_.GridLines()) {
        const Rect& r = line.rect;
        painter.fillRect(QRect(r.left, r.top, r.Width(), r.Height()),
                         line.header ? kHeaderLineColour : kDataLineColour);
    }
    const auto [width, height] = grid_.Extent();
    painter.fillRect(QRect(width, 0, std::max(inside.width() - width, 0), inside.height()), window);
    painter.fillRect(QRect(0, height, width, std::max(inside.height() - height, 0)), window);

    if (failure) {
        QTimer::singleShot(0, this, [this, failure] { Dispatch([failure] { std::rethrow_exception(failure); }); });
    }
}

}  // namespace brisal::ui
