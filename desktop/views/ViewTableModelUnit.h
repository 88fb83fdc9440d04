// The table model of the views' tables: cells asked of the frame, nothing copied.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>

#include <functional>
#include <string>
#include <vector>

namespace varno {

// Rows and visible columns of a view's table; texts and pictures come from the frame when Qt
// asks for a cell, nothing is copied.
class TViewTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    std::function<std::string(size_t column, int row)> Text;
    std::function<QIcon(size_t column, int row)> Icon;
    std::function<std::string(size_t column)> Header;

    // Column indexes of the frame shown, in order, and the row count.
    void Reset(std::vector<size_t> columns, int rows);
    // Repaints every cell (texts changed, rows and columns did not).
    void Repaint();
    // Drops Text, Icon and Header: the owning widget calls it as it goes, since the table, a child
    // freed after the widget's own members, may still ask for a header on its way out.
    void Forget();
    const std::vector<size_t>& VisibleColumns() const { return FColumns; }
    int Rows() const { return FRows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<size_t> FColumns;
    int FRows = 0;
};

}  // namespace varno
