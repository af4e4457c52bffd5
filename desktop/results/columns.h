// The widths of the results list's columns, from the list's font and its
// entries: Size and the dates as wide as their widest text (a date is never
// cut), Name as wide as its names up to a share of the list, and Folder the
// rest, so that the list fills its width; a folder too long for its column
// is elided in the middle, where deep folders differ least. A column the
// user resized keeps its width; Folder still takes the rest.
#pragma once

#include "desktop/ui/rowtable.h"

#include <QHash>
#include <QObject>

#include <cstdint>
#include <vector>



namespace sifterly {

class ResultsModel;

// Draws a cell's text elided in the middle when it does not fit.
class MiddleElidingDelegate : public ui::RowCellDelegate {
public:
    using ui::RowCellDelegate::RowCellDelegate;
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class ColumnWidths : public QObject {
public:
    // Sizes the columns of `view`, which shows `model` and outlives this.
    ColumnWidths(ui::RowTable& view, const ResultsModel& model);

protected:
    // The list's width and font.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void measureRows(int first, int last);
    void measureAll();
    // A name's width as the sum of its characters' advances: no more than
    // a few pixels off the shaped width for Latin text; -1 for a name
    // that only shaping measures rightly.
    qreal estimatedWidth(const QString& name);
    void layOut();
    int cellWidth(int textWidth) const;
    // The widest date of the locale's short form, made once per font.
    int measureWidestDate() const;
    // Size and the dates; a column of another kind keeps its width.
    int contentWidth(int column) const;
    int nameWidth(int room) const;
    void noteUserResize(int column);

    ui::RowTable& view_;
    const ResultsModel& model_;
    int longestName_ = 0;        // in pixels, of the entries measured
    QHash<char16_t, qreal> advances_; // of the characters met, in the list's font
    int widestDate_ = 0;         // in the list's font
    std::int64_t largestSize_ = 0;
    std::vector<bool> userSized_; // by column
    bool layingOut_ = false;
};

} // namespace sifterly
