/*
 * Maps table sections to the frame's column indexes and asks the callbacks for texts, icons and
 * titles at the moment Qt wants them, so it holds just that mapping and a row count. Reset
 * replaces both; Repaint is for changed contents alone.
 */
#include "desktop/views/ViewTableModelUnit.h"

namespace varno {

void TViewTableModel::Reset(std::vector<size_t> columns, int rows) {
    beginResetModel();
    FColumns = std::move(columns);
    FRows = rows;
    endResetModel();
}

void TViewTableModel::Repaint() {
    // With no rows or no columns the corner indexes below would be invalid.
    if (FRows > 0 && !FColumns.empty())
        emit dataChanged(index(0, 0), index(FRows - 1, int(FColumns.size()) - 1));
}

void TViewTableModel::Forget() {
    Text = nullptr;
    Icon = nullptr;
    Header = nullptr;
}

int TViewTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FRows; }

int TViewTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(FColumns.size());
}

// With FColumns {0, 2, 5} a cell in section 1 asks for column 2. An unset callback or a null icon
// gives an empty value.
QVariant TViewTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= FRows || index.column() >= int(FColumns.size())) return {};
    const size_t column = FColumns[size_t(index.column())];
    if (role == Qt::DisplayRole && Text) return QString::fromStdString(Text(column, index.row()));
    if (role == Qt::DecorationRole && Icon) {
        QIcon icon = Icon(column, index.row());
        if (!icon.isNull()) return icon;
    }
    return {};
}

QVariant TViewTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= int(FColumns.size()))
        return {};
    return Header ? QString::fromStdString(Header(FColumns[size_t(section)])) : QVariant();
}

}  // namespace varno
