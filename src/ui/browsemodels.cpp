/*
 * Supplies Qt views with a folder tree that is filled level by level and with a flat table of
 * rows, and turns sizes, times, modes and names into the text shown. When a view asks for a
 * folder's children, fetchMore marks the node as being read and emits FolderWanted; the answer
 * comes back through SetFolders, which inserts the rows. Tree indexes hold a pointer to their
 * node, so nodes must keep their address until Reset replaces the whole tree between its begin and
 * end calls.
 */
#include "ui/browsemodels.h"

#include <QFile>
#include <QLocale>
#include <algorithm>

#include "platform/paths.h"
#include "platform/text.h"

namespace vexa::ui {

// One folder. Children are owned through unique_ptr so that their addresses, which indexes and
// parent pointers rely on, survive growth of the vector. row is the node's position among its
// parent's children. A node goes from Unread to Reading when its subfolders are asked for, and to
// Read when they arrive.
struct FolderTreeModel::Node {
  enum class State { Unread, Reading, Read };
  QString name;
  std::string relative;
  Node* parent = nullptr;
  int row = 0;
  std::vector<std::unique_ptr<Node>> children;
  State state = State::Unread;
};

FolderTreeModel::FolderTreeModel(QObject* parent) : QAbstractItemModel(parent), root_(std::make_unique<Node>()) {
  // The invisible root is filled by Reset and never fetched; marked as Read, it has children only
  // when a top item exists.
  root_->state = Node::State::Read;
}

FolderTreeModel::~FolderTreeModel() = default;

void FolderTreeModel::Reset(const QString& topName) {
  beginResetModel();
  root_ = std::make_unique<Node>();
  root_->state = Node::State::Read;
  // An empty name leaves the model without items; the reset still has to be ended.
  if (topName.isEmpty()) return endResetModel();
  auto top = std::make_unique<Node>();
  top->name = topName;
  // The defaults do the rest: the empty relative path is how SetFolders and Find address the top,
  // and Unread lets the view fetch its first level.
  top->parent = root_.get();
  root_->children.push_back(std::move(top));
  endResetModel();
}

void FolderTreeModel::SetFolders(const std::string& relative, const std::vector<std::string>& names) {
  Node* node = Find(relative);
  if (node == nullptr || node->state == Node::State::Read) return;  // a tree shown before, or read twice
  // Set before the view is notified, as it may call hasChildren or canFetchMore while handling the
  // signals.
  node->state = Node::State::Read;
  const QModelIndex index = IndexOfNode(node);
  if (names.empty()) {
    emit dataChanged(index, index);  // no expander any more
    return;
  }
  // The range is inclusive, so three names give rows 0 to 2; no names would give 0 to -1, which is
  // why that case has returned. Inserting at 0 fits, since a node that is not yet Read has no
  // children.
  beginInsertRows(index, 0, static_cast<int>(names.size()) - 1);
  for (const std::string& name : names) {
    auto child = std::make_unique<Node>();
    // Only the shown name is escaped; the path below is built from the raw name, so that it still
    // matches the backup.
    child->name = ShownName(name);
    child->relative = platform::JoinPosixPath(node->relative, name);
    child->parent = node;
    child->row = static_cast<int>(node->children.size());
    node->children.push_back(std::move(child));
  }
  endInsertRows();
}

std::string FolderTreeModel::RelativePath(const QModelIndex& index) const {
  const Node* node = NodeOf(index);
  return node == nullptr ? std::string() : node->relative;
}

QModelIndex FolderTreeModel::IndexOf(const std::string& relative) const {
  const Node* node = Find(relative);
  return node == nullptr ? QModelIndex() : IndexOfNode(node);
}

// Walks down from the top, at each level taking the child that is the wanted path or a parent of
// it. For "a/bc" it passes "a" and then looks for "a/bc"; the added slash keeps a sibling "a/b"
// from matching. A level that has not been read has no children, so the result is null.
FolderTreeModel::Node* FolderTreeModel::Find(const std::string& relative) const {
  if (root_->children.empty()) return nullptr;
  Node* node = root_->children.front().get();
  while (node->relative != relative) {
    const auto child = std::find_if(node->children.begin(), node->children.end(), [&](const auto& c) {
      return relative == c->relative || relative.starts_with(c->relative + "/");
    });
    if (child == node->children.end()) return nullptr;
    node = child->get();
  }
  return node;
}

FolderTreeModel::Node* FolderTreeModel::NodeOf(const QModelIndex& index) const {
  // An invalid index stands for the root, as Qt's models use it for the parent of top-level items.
  return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

QModelIndex FolderTreeModel::IndexOfNode(const Node* node) const {
  return node == root_.get() ? QModelIndex() : createIndex(node->row, 0, const_cast<Node*>(node));
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const Node* node = NodeOf(parent);
  if (column != 0 || row < 0 || row >= static_cast<int>(node->children.size())) return {};
  return createIndex(row, 0, node->children[static_cast<std::size_t>(row)].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
  const Node* node = NodeOf(child);
  // The top item's parent is the root, for which IndexOfNode gives the invalid index Qt expects.
  return node == root_.get() ? QModelIndex() : IndexOfNode(node->parent);
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
  return parent.column() > 0 ? 0 : static_cast<int>(NodeOf(parent)->children.size());
}

int FolderTreeModel::columnCount(const QModelIndex&) const {
  return 1;
}

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  return NodeOf(index)->name;
}

QVariant FolderTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole) return QStringLiteral("Folder");
  return {};
}

bool FolderTreeModel::hasChildren(const QModelIndex& parent) const {
  const Node* node = NodeOf(parent);
  // A folder not yet read claims to have children, so that the view offers an expander to open it;
  // once read, the real count decides.
  return node->state != Node::State::Read || !node->children.empty();
}

bool FolderTreeModel::canFetchMore(const QModelIndex& parent) const {
  // False while Reading, so a folder is not asked for twice while its answer is on the way.
  return parent.isValid() && NodeOf(parent)->state == Node::State::Unread;
}

void FolderTreeModel::fetchMore(const QModelIndex& parent) {
  Node* node = NodeOf(parent);
  if (!parent.isValid() || node->state != Node::State::Unread) return;
  // Must precede the signal: a directly connected receiver may call SetFolders before emit
  // returns, and setting this afterwards would overwrite Read.
  node->state = Node::State::Reading;
  emit FolderWanted(node->relative);
}

RowTableModel::RowTableModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)) {}

void RowTableModel::Clear() {
  beginResetModel();
  rows_.clear();
  endResetModel();
}

void RowTableModel::Append(std::vector<Row> rows) {
  if (rows.empty()) return;
  // Inclusive as well: 5 rows added to 10 are rows 10 to 14.
  beginInsertRows({}, static_cast<int>(rows_.size()), static_cast<int>(rows_.size() + rows.size()) - 1);
  for (Row& row : rows) rows_.push_back(std::move(row));
  endInsertRows();
}

int RowTableModel::rowCount(const QModelIndex& parent) const {
  // Rows have no children, so a valid parent has none.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RowTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant RowTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  const auto column = static_cast<std::size_t>(index.column());
  // A row may have fewer cells than there are headers; the rest stay blank.
  if (column >= row.cells.size()) return {};
  const Cell& cell = row.cells[column];
  switch (role) {
    case Qt::DisplayRole: return cell.text;
    // Lets sorting go by value: as text, "10" comes before "9".
    case Qt::UserRole: return cell.sortValue.isNull() ? QVariant(cell.text) : cell.sortValue;
    // Ask with an index in column 0; other columns give nothing.
    case kPayloadRole: return column == 0 ? row.payload : QVariant();
    default: return {};
  }
}

QVariant RowTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers_.size())
    return headers_[section];
  return {};
}

QString SizeText(std::uint64_t size) {
  return QLocale().toString(static_cast<qulonglong>(size));
}

QString TimeText(platform::FileTime time) {
  return QString::fromStdString(restore::LocalTimeText(time));
}

QString ModeText(const restore::BackedUpFile& file) {
  QString text(file.isLink ? QLatin1Char('l') : QLatin1Char('-'));
  static const char kLetters[] = "rwxrwxrwx";
  // The mask moves from 0400, the owner's read bit, down to 0001, so 0644 on a plain file gives
  // "-rw-r--r--". Bits above these nine are not shown.
  for (int bit = 0; bit < 9; ++bit) text += (file.mode & (0400u >> bit)) != 0 ? QLatin1Char(kLetters[bit]) : QLatin1Char('-');
  return text;
}

QString GenerationLabel(const restore::Generation& generation) {
  return QString::fromStdString(generation.label) + (generation.complete ? QString() : QStringLiteral(" (unfinished)"));
}

QString ShownName(std::string_view name) {
  // For display only: an escaped name may differ from the real one, so paths must not be built
  // from it.
  return QFile::decodeName(QByteArray::fromStdString(platform::EscapeControlCharacters(name)));
}

}  // namespace vexa::ui
