// The models of the "Browse backup" window: the folder tree, read a level at a time as
// it is opened, and the tables of files, search results and versions.
#pragma once

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <string>
#include <vector>

#include "restore/backupindex.h"

namespace vexa::ui {

/// The folders of one backup tree. Its one top item is the tree itself; every folder's
/// subfolders are asked for (FolderWanted) when the view first needs them, and arrive
/// through SetFolders.
class FolderTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit FolderTreeModel(QObject* parent = nullptr);
  ~FolderTreeModel() override;

  /// Starts over with the tree shown as `topName`; nothing below it is read yet.
  void Reset(const QString& topName);
  /// The subfolders of `relative` ("" for the top) have been read.
  void SetFolders(const std::string& relative, const std::vector<std::string>& names);
  /// The folder an index stands for, relative to the tree.
  [[nodiscard]] std::string RelativePath(const QModelIndex& index) const;
  /// The index of the folder `relative`, when it has been read; invalid otherwise.
  [[nodiscard]] QModelIndex IndexOf(const std::string& relative) const;

  [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  [[nodiscard]] QModelIndex parent(const QModelIndex& child) const override;
  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  [[nodiscard]] bool hasChildren(const QModelIndex& parent = {}) const override;
  [[nodiscard]] bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 signals:
  /// The view needs the subfolders of `relative`.
  void FolderWanted(const std::string& relative);

 private:
  struct Node;
  Node* NodeOf(const QModelIndex& index) const;
  Node* Find(const std::string& relative) const;  // null when not read yet
  QModelIndex IndexOfNode(const Node* node) const;

  std::unique_ptr<Node> root_;  // invisible; its one child is the tree's top
};

/// A sortable table of rows: each cell has a text and a value it sorts by (Qt::UserRole),
/// each row a payload (Qt::UserRole + 1 of its first cell) that says what it stands for.
class RowTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  struct Cell {
    QString text;
    QVariant sortValue;  // the text when null
  };
  struct Row {
    std::vector<Cell> cells;
    QVariant payload;
  };

  explicit RowTableModel(QStringList headers, QObject* parent = nullptr);

  void Clear();
  void Append(std::vector<Row> rows);
  [[nodiscard]] const Row& RowAt(int row) const { return rows_[static_cast<std::size_t>(row)]; }

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QStringList headers_;
  std::vector<Row> rows_;
};

inline constexpr int kPayloadRole = Qt::UserRole + 1;

/// What a row of the file tables stands for: a file of a generation.
struct FileRef {
  std::string relative;  // below the tree
  int generation = 0;    // index into the window's generations
};

/// The texts a file's row shows.
[[nodiscard]] QString SizeText(std::uint64_t size);
[[nodiscard]] QString TimeText(platform::FileTime time);
[[nodiscard]] QString ModeText(const restore::BackedUpFile& file);
/// A generation as the pickers show it: "current", or its stamp; "(unfinished)" added.
[[nodiscard]] QString GenerationLabel(const restore::Generation& generation);
/// A name from the backup as shown: control characters escaped as in the log.
[[nodiscard]] QString ShownName(std::string_view name);

}  // namespace vexa::ui

Q_DECLARE_METATYPE(vexa::ui::FileRef)
