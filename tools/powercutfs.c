/* A file system that loses power: it passes every call on to a backing folder and keeps
 * what has not been made durable yet, so that a power cut can be played back afterwards.
 *
 *   powercutfs BACKING STATE IMAGE MOUNTPOINT [FUSE options]
 *
 * BACKING holds the files as programs see them; everything in it when the file system is
 * mounted counts as durable. STATE (an empty folder on the same file system as BACKING)
 * keeps the durable contents of files changed since and the files removed since.
 *
 * Durable are: a file's data after fsync or fdatasync on it; a directory's entries
 * (creations, removals and renames in it) after fsync on the directory; everything after
 * syncfs. The kernel does not pass syncfs on to a FUSE file system, so it is signalled by
 * setting the extended attribute "user.powercut.syncfs" on any file after the real call
 * (the campaign's faultshim does that). Setting "user.powercut.cut" to a number (the seed)
 * on the root writes into IMAGE what the disk may hold after a power cut at that moment:
 *   - in each directory, its entries as of its last flush followed by an arbitrary
 *     number of the changes made since, in their order, chosen for each directory alone;
 *   - each file never flushed since it was made empty, zeros of its size, a part of its
 *     data or all of it; each file changed since its last flush its old data or its new.
 * The file system keeps running; the caller unmounts it.
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

/* A node's data starts CLEAN because the table is zero-filled, and a file without a node counts as
   CLEAN too. The first change to a CLEAN file makes it SAVED, a newly created file is FRESH and
   stays so however often it is written, and a flush brings both back to CLEAN. */
enum { CLEAN = 0, SAVED = 1, FRESH = 2 }; /* durable data: as it is, in STATE/data, none */

/* One step in a directory's history, written so that it can be undone: the name gets `removed`
   back, or goes away when that is 0. If a rename puts inode 15 over a name that held 12, the step
   is added 15, removed 12. The name is a copy that the node owns. */
typedef struct {
  char* name;
  uint64_t added;   /* the inode the name was given, 0 for a removal */
  uint64_t removed; /* the inode the name had before, 0 when it was free */
} Change;

/* Files and directories share this record, keyed by inode and not by path, so a rename or a second
   hard link needs no update here. */
typedef struct {
  uint64_t inode;
  int data;        /* CLEAN, SAVED or FRESH (files) */
  Change* changes; /* since the directory's last flush (directories) */
  size_t count, capacity;
} Node;

/* All state sits here without locks, which is sound only while FUSE runs single-threaded, as main
   asks it to. */
static struct {
  char backing[PATH_MAX], state[PATH_MAX], image[PATH_MAX];
  uint64_t rootInode;
  Node* nodes;
  size_t count, capacity;
  uint64_t random;
} g;

/* ---- inode table (linear probing; inodes are never 0) ---- */

static Node* find_node(uint64_t inode, int create) {
  /* The table grows before it is more than half full, so that a probe always meets a free slot and
     ends. With 1024 slots, 512 nodes fit and the 513th doubles the table. Any call with `create`
     set may therefore move the nodes, and a Node pointer must not be used after one. */
  if (create && (g.count + 1) * 2 > g.capacity) {
    Node* old = g.nodes;
    size_t oldCapacity = g.capacity;
    g.capacity = g.capacity ? g.capacity * 2 : 1024;
    g.nodes = calloc(g.capacity, sizeof(Node));
    /* The recursive calls below count the nodes again. They cannot trigger another growth, since
       the old nodes fill at most half of the old size. */
    g.count = 0;
    for (size_t i = 0; i < oldCapacity; ++i) {
      if (old[i].inode == 0) continue;
      Node* moved = find_node(old[i].inode, 1);
      *moved = old[i];
    }
    /* Only the array goes: the change lists were handed over to the moved nodes by the struct
       copy. */
    free(old);
  }
  /* The table has no slots at first and after forget_all, and the modulo below would divide by
     zero. */
  if (g.capacity == 0) return NULL;
  for (size_t i = (size_t)(inode * 0x9E3779B97F4A7C15ull) % g.capacity;; i = (i + 1) % g.capacity) {
    /* Nodes are only ever dropped all together, so a free slot proves that the inode is not
       further along the probe path. */
    if (g.nodes[i].inode == inode) return &g.nodes[i];
    if (g.nodes[i].inode == 0) {
      if (!create) return NULL;
      g.nodes[i].inode = inode;
      ++g.count;
      return &g.nodes[i];
    }
  }
}

/* A missing node means clean data and no pending changes, so dropping the table is what declares
   everything durable. */
static void forget_all(void) {
  for (size_t i = 0; i < g.capacity; ++i) {
    for (size_t c = 0; c < g.nodes[i].count; ++c) free(g.nodes[i].changes[c].name);
    free(g.nodes[i].changes);
  }
  free(g.nodes);
  g.nodes = NULL;
  /* The capacity must become 0 along with the pointer, as find_node takes it as the sign that
     there is no table. */
  g.count = g.capacity = 0;
}

/* A xorshift generator: the state is also the result, and a state of 0 would yield 0 for ever. */
static uint64_t next_random(void) {
  g.random ^= g.random << 13;
  g.random ^= g.random >> 7;
  g.random ^= g.random << 17;
  return g.random;
}

/* ---- paths ---- */

static void full_path(char* out, const char* path) { snprintf(out, PATH_MAX, "%s%s", g.backing, path); }

/* Builds STATE/<kind>/<inode>, for example STATE/data/1234. Naming by inode keeps the link to the
   file through renames and removals. */
static void state_path(char* out, const char* kind, uint64_t inode) {
  /* main refuses a state folder too long for these names */
  if (snprintf(out, PATH_MAX, "%s/%s/%llu", g.state, kind, (unsigned long long)inode) >= PATH_MAX) abort();
}

/* Uses lstat so that a symbolic link yields its own inode and not its target's. 0 means that the
   name is absent or could not be examined, with errno left by lstat. */
static uint64_t inode_of(const char* full) {
  struct stat st;
  return lstat(full, &st) == 0 ? (uint64_t)st.st_ino : 0;
}

/* Cuts the full path at its last slash: "/a/b" gives the inode of BACKING/a, and "/b" that of
   BACKING itself, which is the same number as g.rootInode. */
static uint64_t parent_inode(const char* path) {
  char full[PATH_MAX];
  full_path(full, path);
  char* slash = strrchr(full, '/');
  *slash = '\0';
  return inode_of(full);
}

/* Relies on FUSE paths starting with a slash; without one strrchr would return NULL. */
static const char* last_name(const char* path) { return strrchr(path, '/') + 1; }

/* ---- what is not durable yet ---- */

static void note_change(uint64_t directory, const char* name, uint64_t added, uint64_t removed) {
  /* Callers record a change only once it has succeeded in BACKING, because entries_after_cut
     starts from the present entries and undoes the list backwards. A step that never happened, or
     one out of order, would corrupt that result. */
  Node* node = find_node(directory, 1);
  if (node->count == node->capacity) {
    node->capacity = node->capacity ? node->capacity * 2 : 8;
    node->changes = realloc(node->changes, node->capacity * sizeof(Change));
  }
  node->changes[node->count++] = (Change){strdup(name), added, removed};
}

/* Returns 0 or a negative errno. A short write counts as a failure, and the target may then be
   left incomplete, so the result decides whether the copy may be used. */
static int copy_file(const char* from, const char* to) {
  int in = open(from, O_RDONLY);
  if (in < 0) return -errno;
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) {
    close(in);
    return -errno;
  }
  char buffer[65536];
  ssize_t got;
  int result = 0;
  while ((got = read(in, buffer, sizeof buffer)) > 0) {
    if (write(out, buffer, (size_t)got) != got) {
      result = -EIO;
      break;
    }
  }
  if (got < 0) result = -errno;
  close(in);
  close(out);
  return result;
}

/* Before the data of `inode` (at `full`) changes: its durable data is kept aside. */
static void before_data_change(const char* full, uint64_t inode) {
  Node* node = find_node(inode, 1);
  /* Only the first change after a flush makes a copy. A second copy would overwrite the durable
     data with data that is not durable, and a FRESH file has no durable data to keep. */
  if (node->data != CLEAN) return;
  char saved[PATH_MAX];
  state_path(saved, "data", inode);
  if (copy_file(full, saved) == 0) node->data = SAVED;
}

/* Before the name `full` goes: its inode is kept, for a cut that loses the removal. */
static void keep_inode(const char* full) {
  struct stat st;
  if (lstat(full, &st) != 0) return;
  char kept[PATH_MAX];
  /* While the inode is held here its number cannot be given to a new file, so table entries and
     recorded changes that name it stay unambiguous. */
  state_path(kept, "keep", st.st_ino);
  if (S_ISDIR(st.st_mode)) {
    /* The move takes the directory out of BACKING, so callers check first that it is empty and may
       find the name already gone afterwards. A file only gains a second link and still has to be
       unlinked or replaced. */
    rename(full, kept); /* empty by now: its entries went before it */
  } else if (link(full, kept) != 0 && errno != EEXIST) { /* EEXIST: kept under another of its names */
    perror("powercutfs: keep");
  }
}

static void clear_folder(const char* kind) {
  char folder[PATH_MAX];
  if (snprintf(folder, sizeof folder, "%s/%s", g.state, kind) >= (int)sizeof folder) return;
  DIR* dir = opendir(folder);
  if (dir == NULL) return;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    /* The names made by state_path are plain digits, so this skips just the two dot entries. */
    if (entry->d_name[0] == '.') continue;
    char path[PATH_MAX];
    if (snprintf(path, sizeof path, "%s/%s", folder, entry->d_name) >= (int)sizeof path) continue;
    /* Kept directories cannot be unlinked and are removed by rmdir, which suffices because they
       were empty when they were moved here. */
    if (unlink(path) != 0) rmdir(path);
  }
  closedir(dir);
}

/* With no nodes left, nothing refers to the saved copies or the kept inodes any longer, so both
   folders can be emptied. */
static void everything_durable(void) {
  forget_all();
  clear_folder("data");
  clear_folder("keep");
}

/* ---- the image after a cut ---- */

typedef struct {
  char* name;
  uint64_t inode;
} Entry;

typedef struct {
  Entry* items;
  size_t count, capacity;
} Entries;

/* Sets the inode of a name, replacing an earlier one, so each name occurs once. The list owns its
   copy of the name. */
static void put_entry(Entries* entries, const char* name, uint64_t inode) {
  for (size_t i = 0; i < entries->count; ++i) {
    if (strcmp(entries->items[i].name, name) == 0) {
      entries->items[i].inode = inode;
      return;
    }
  }
  if (entries->count == entries->capacity) {
    entries->capacity = entries->capacity ? entries->capacity * 2 : 16;
    entries->items = realloc(entries->items, entries->capacity * sizeof(Entry));
  }
  entries->items[entries->count++] = (Entry){strdup(name), inode};
}

static void drop_entry(Entries* entries, const char* name) {
  for (size_t i = 0; i < entries->count; ++i) {
    if (strcmp(entries->items[i].name, name) == 0) {
      free(entries->items[i].name);
      /* The last entry fills the gap. This changes the order, which is harmless because entries
         are looked up by name. */
      entries->items[i] = entries->items[--entries->count];
      return;
    }
  }
}

/* Where each inode is now: a path in BACKING or in STATE/keep. */
typedef struct {
  uint64_t inode;
  char* path;
} Place;

/* Filled anew for each cut and used only during it. */
static Place* places;
static size_t placeCount, placeCapacity;

static void add_place(uint64_t inode, const char* path) {
  if (placeCount == placeCapacity) {
    placeCapacity = placeCapacity ? placeCapacity * 2 : 1024;
    places = realloc(places, placeCapacity * sizeof(Place));
  }
  places[placeCount++] = (Place){inode, strdup(path)};
}

/* NULL means that the inode was found neither in BACKING nor among the kept ones; the entry is
   then left out of the image. */
static const char* place_of(uint64_t inode) {
  for (size_t i = 0; i < placeCount; ++i)
    if (places[i].inode == inode) return places[i].path;
  return NULL;
}

static void find_places(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == NULL) return;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
    struct stat st;
    if (lstat(path, &st) != 0) continue;
    /* The first path found wins. As cut scans BACKING before STATE/keep, a file that still has a
       name there is read through that name, and further hard links add nothing. */
    if (place_of(st.st_ino) == NULL) add_place(st.st_ino, path);
    if (S_ISDIR(st.st_mode)) find_places(path);
  }
  closedir(dir);
}

/* The entries of a directory after the cut: now, with a random tail of its changes undone. */
static Entries entries_after_cut(uint64_t inode, const char* where) {
  Entries entries = {0};
  DIR* dir = opendir(where);
  if (dir != NULL) {
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      char path[PATH_MAX];
      snprintf(path, sizeof path, "%s/%s", where, entry->d_name);
      put_entry(&entries, entry->d_name, inode_of(path));
    }
    closedir(dir);
  }
  Node* node = find_node(inode, 0);
  if (node == NULL || node->count == 0) return entries;
  /* From 0 to count changes survive, both ends included. With 3 changes, a draw of 3 undoes
     nothing, 1 undoes the third and then the second, and 0 gives the entries as of the last flush. */
  size_t kept = (size_t)(next_random() % (node->count + 1));
  /* Runs from the newest change to the oldest. If a name was created and then replaced, the older
     inode must come back before the creation itself is undone. */
  for (size_t i = node->count; i-- > kept;) {
    const Change* change = &node->changes[i];
    if (change->removed != 0) {
      put_entry(&entries, change->name, change->removed);
    } else {
      drop_entry(&entries, change->name);
    }
  }
  return entries;
}

static void write_file_after_cut(const char* from, const struct stat* st, const char* to) {
  Node* node = find_node(st->st_ino, 0);
  /* A file without a node has not changed since it was last durable, so it is copied as it is and
     uses no random number. */
  int data = node ? node->data : CLEAN;
  char saved[PATH_MAX];
  state_path(saved, "data", st->st_ino);
  const char* source = from;
  off_t length = st->st_size;
  int zeros = 0;
  if (data == SAVED && next_random() % 2 == 0) source = saved;
  if (data == FRESH) {
    switch (next_random() % 4) {
      case 0: length = 0; break;
      case 1: zeros = 1; break;
      /* Keeps a leading part in whole blocks of 4096 bytes: for 10000 bytes a draw of 9000 gives
         8192, and a file below 4096 bytes always ends up empty. The + 1 allows the full size to be
         drawn and avoids a modulo by 0 for an empty file. */
      case 2: length = (off_t)(next_random() % ((uint64_t)st->st_size + 1)) & ~(off_t)4095; break;
      default: break;
    }
  }
  /* O_EXCL refuses a name that is already in the image, so a file left by an earlier cut is not
     overwritten. */
  int out = open(to, O_WRONLY | O_CREAT | O_EXCL, st->st_mode & 07777);
  if (out < 0) return;
  int in = zeros ? -1 : open(source, O_RDONLY | O_NOFOLLOW);
  char buffer[65536];
  off_t written = 0;
  while (written < length) {
    size_t want = (size_t)(length - written) < sizeof buffer ? (size_t)(length - written) : sizeof buffer;
    ssize_t got = (ssize_t)want;
    if (zeros) {
      memset(buffer, 0, want);
    } else if (in < 0 || (got = read(in, buffer, want)) <= 0) {
      break;
    }
    if (write(out, buffer, (size_t)got) != got) break;
    written += got;
  }
  if (zeros && ftruncate(out, length) != 0) perror("powercutfs: ftruncate");
  if (in >= 0) close(in);
  const struct timespec times[2] = {st->st_atim, st->st_mtim};
  futimens(out, times);
  close(out);
}

static void write_directory_after_cut(uint64_t inode, const char* where, const char* to, int depth) {
  /* Directories are cut independently, so one may reappear inside its own descendant. If b was
     moved into a and back, and a then into b, undoing only a's loss of b gives b/a/b/a and so on;
     this limit ends the recursion. */
  if (depth > 64) return;
  Entries entries = entries_after_cut(inode, where);
  for (size_t i = 0; i < entries.count; ++i) {
    const char* from = place_of(entries.items[i].inode);
    char target[PATH_MAX];
    snprintf(target, sizeof target, "%s/%s", to, entries.items[i].name);
    struct stat st;
    if (from != NULL && lstat(from, &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        /* The present place of a directory supplies its current entries, and its own change list
           is then undone in turn. This also refills a removed directory, which lies empty in
           STATE/keep. */
        if (mkdir(target, st.st_mode & 07777) == 0) write_directory_after_cut(st.st_ino, from, target, depth + 1);
      } else if (S_ISLNK(st.st_mode)) {
        char link[PATH_MAX];
        ssize_t length = readlink(from, link, sizeof link - 1);
        if (length >= 0) {
          link[length] = '\0';
          if (symlink(link, target) != 0) perror("powercutfs: symlink");
        }
      } else if (S_ISREG(st.st_mode)) {
        write_file_after_cut(from, &st, target);
      }
    }
    free(entries.items[i].name);
  }
  free(entries.items);
}

/* The same seed repeats the same choices as long as the state is the same and the folders are read
   in the same order. The added constant keeps seed 0 from giving the generator a state of 0. */
static int cut(const char* seed) {
  g.random = strtoull(seed, NULL, 10) * 2654435761ull + 0x2545F4914F6CDD1Dull;
  /* The paths were freed at the end of the previous cut, while the array itself is used again. */
  placeCount = 0;
  find_places(g.backing);
  char kept[PATH_MAX];
  if (snprintf(kept, sizeof kept, "%s/keep", g.state) >= (int)sizeof kept) return -ENAMETOOLONG;
  find_places(kept);
  /* An existing IMAGE folder is accepted, but names already in it are not replaced. */
  if (mkdir(g.image, 0755) != 0 && errno != EEXIST) return -errno;
  write_directory_after_cut(g.rootInode, g.backing, g.image, 0);
  for (size_t i = 0; i < placeCount; ++i) free(places[i].path);
  return 0;
}

/* ---- the file system ---- */

static void* pc_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  (void)conn;
  /* Shows programs the inode numbers of BACKING instead of numbers made up by libfuse. */
  cfg->use_ino = 1;
  /* Without this, libfuse would rename a file removed while open to a hidden name, and that rename
     would be recorded in place of the removal. */
  cfg->hard_remove = 1;
  /* Calls on an open file may now come with a NULL path, which is why the handlers that receive a
     descriptor use it first and do not touch the path. */
  cfg->nullpath_ok = 1;
  /* With no caching the kernel asks again each time, so it does not act on outdated names or
     attributes. */
  cfg->entry_timeout = cfg->attr_timeout = cfg->negative_timeout = 0;
  return NULL;
}

static int pc_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  if (fi != NULL) return fstat((int)fi->fh, st) == 0 ? 0 : -errno;
  char full[PATH_MAX];
  full_path(full, path);
  return lstat(full, st) == 0 ? 0 : -errno;
}

static int pc_readlink(const char* path, char* buffer, size_t size) {
  char full[PATH_MAX];
  full_path(full, path);
  ssize_t length = readlink(full, buffer, size - 1);
  if (length < 0) return -errno;
  buffer[length] = '\0';
  return 0;
}

static int after_creation(const char* path, int isFile) {
  char full[PATH_MAX];
  full_path(full, path);
  uint64_t inode = inode_of(full);
  /* Directories and symbolic links get no data state: when their name survives a cut, a symbolic
     link is written with its full target. */
  if (isFile) find_node(inode, 1)->data = FRESH;
  note_change(parent_inode(path), last_name(path), inode, 0);
  return 0;
}

static int pc_mkdir(const char* path, mode_t mode) {
  char full[PATH_MAX];
  full_path(full, path);
  if (mkdir(full, mode) != 0) return -errno;
  return after_creation(path, 0);
}

static int pc_symlink(const char* target, const char* path) {
  char full[PATH_MAX];
  full_path(full, path);
  if (symlink(target, full) != 0) return -errno;
  return after_creation(path, 0);
}

static int pc_link(const char* from, const char* to) {
  char fullFrom[PATH_MAX], fullTo[PATH_MAX];
  full_path(fullFrom, from);
  full_path(fullTo, to);
  if (link(fullFrom, fullTo) != 0) return -errno;
  /* Only the new name is pending. The data state belongs to the inode and stays as it was. */
  note_change(parent_inode(to), last_name(to), inode_of(fullTo), 0);
  return 0;
}

static int is_empty_directory(const char* full) {
  DIR* dir = opendir(full);
  /* A directory that cannot be read counts as not empty, so it is not removed or replaced. */
  if (dir == NULL) return 0;
  struct dirent* entry;
  int empty = 1;
  while (empty && (entry = readdir(dir)) != NULL) empty = strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0;
  closedir(dir);
  return empty;
}

static int remove_name(const char* path, int directory) {
  char full[PATH_MAX];
  full_path(full, path);
  uint64_t inode = inode_of(full);
  if (inode == 0) return -errno;
  uint64_t parent = parent_inode(path);
  if (directory) {
    struct stat st;
    if (lstat(full, &st) != 0) return -errno;
    if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
    /* Has to be tested here, because the move in keep_inode would succeed on a full directory and
       take its contents along. */
    if (!is_empty_directory(full)) return -ENOTEMPTY;
    keep_inode(full); /* moves it away */
    /* After a successful move the name is gone and nothing is left to do; rmdir is for the case
       where the move failed. */
    if (access(full, F_OK) == 0 && rmdir(full) != 0) return -errno;
  } else {
    keep_inode(full);
    if (unlink(full) != 0) return -errno;
  }
  note_change(parent, last_name(path), 0, inode);
  return 0;
}

static int pc_unlink(const char* path) { return remove_name(path, 0); }
static int pc_rmdir(const char* path) { return remove_name(path, 1); }

static int pc_rename(const char* from, const char* to, unsigned int flags) {
  if (flags & RENAME_EXCHANGE) return -EINVAL;
  char fullFrom[PATH_MAX], fullTo[PATH_MAX];
  full_path(fullFrom, from);
  full_path(fullTo, to);
  uint64_t moved = inode_of(fullFrom);
  if (moved == 0) return -ENOENT;
  uint64_t replaced = inode_of(fullTo);
  if (replaced != 0 && (flags & RENAME_NOREPLACE)) return -EEXIST;
  /* Both names are hard links to one inode. POSIX lets such a rename succeed without doing
     anything, so no change is recorded. */
  if (replaced == moved) return 0;
  if (replaced != 0) {
    struct stat a, b;
    if (lstat(fullFrom, &a) != 0 || lstat(fullTo, &b) != 0) return -errno;
    /* keep_inode may move the target away, so the conditions that rename itself would check are
       tested before it. */
    if (S_ISDIR(a.st_mode) != S_ISDIR(b.st_mode)) return S_ISDIR(b.st_mode) ? -EISDIR : -ENOTDIR;
    if (S_ISDIR(b.st_mode) && !is_empty_directory(fullTo)) return -ENOTEMPTY;
    keep_inode(fullTo);
  }
  uint64_t fromParent = parent_inode(from);
  if (rename(fullFrom, fullTo) != 0) return -errno;
  /* Two records, as the names may lie in different directories, each with its own cut: the file
     may then show up under both names or under neither. Within one directory the removal comes
     first, so both names never appear together. */
  note_change(fromParent, last_name(from), 0, moved);
  note_change(parent_inode(to), last_name(to), moved, replaced);
  return 0;
}

/* A change of mode is not tracked as pending; the image takes the mode the file has at the time of
   the cut. */
static int pc_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  if (fi != NULL) return fchmod((int)fi->fh, mode) == 0 ? 0 : -errno;
  char full[PATH_MAX];
  full_path(full, path);
  return chmod(full, mode) == 0 ? 0 : -errno;
}

static int pc_chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  if (fi != NULL) return fchown((int)fi->fh, uid, gid) == 0 ? 0 : -errno;
  char full[PATH_MAX];
  full_path(full, path);
  return lchown(full, uid, gid) == 0 ? 0 : -errno;
}

static int pc_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  char full[PATH_MAX];
  if (fi != NULL) {
    /* This path reaches the open file even when its name is gone, and opening it anew lets
       copy_file read a file whose descriptor is write-only. It is a symbolic link, hence stat and
       not lstat below. */
    snprintf(full, sizeof full, "/proc/self/fd/%d", (int)fi->fh);
  } else {
    full_path(full, path);
  }
  struct stat st;
  if (stat(full, &st) != 0) return -errno;
  before_data_change(full, st.st_ino);
  if (fi != NULL) return ftruncate((int)fi->fh, size) == 0 ? 0 : -errno;
  return truncate(full, size) == 0 ? 0 : -errno;
}

static int pc_utimens(const char* path, const struct timespec times[2], struct fuse_file_info* fi) {
  if (fi != NULL) return futimens((int)fi->fh, times) == 0 ? 0 : -errno;
  char full[PATH_MAX];
  full_path(full, path);
  return utimensat(AT_FDCWD, full, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int pc_open(const char* path, struct fuse_file_info* fi) {
  char full[PATH_MAX];
  full_path(full, path);
  if (fi->flags & O_TRUNC) {
    uint64_t inode = inode_of(full);
    /* With O_TRUNC the open below empties the file itself, so the durable data must be copied
       first. */
    if (inode != 0) before_data_change(full, inode);
  }
  int fd = open(full, fi->flags & ~O_NOFOLLOW);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int pc_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  char full[PATH_MAX];
  full_path(full, path);
  /* Must be asked before the open, which creates the file. Only a new file becomes FRESH and adds
     a directory entry; an existing one keeps its state. */
  int existed = access(full, F_OK) == 0;
  if (existed && (fi->flags & O_TRUNC)) before_data_change(full, inode_of(full));
  int fd = open(full, fi->flags | O_CREAT, mode);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  if (!existed) after_creation(path, 1);
  return 0;
}

static int pc_read(const char* path, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  (void)path;
  ssize_t got = pread((int)fi->fh, buffer, size, offset);
  return got < 0 ? -errno : (int)got;
}

static int pc_write(const char* path, const char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  (void)path;
  struct stat st;
  if (fstat((int)fi->fh, &st) == 0) {
    char full[PATH_MAX];
    snprintf(full, sizeof full, "/proc/self/fd/%d", (int)fi->fh);
    /* Runs before every write, but copies only on the first one after a flush. */
    before_data_change(full, st.st_ino);
  }
  ssize_t done = pwrite((int)fi->fh, buffer, size, offset);
  return done < 0 ? -errno : (int)done;
}

static int pc_statfs(const char* path, struct statvfs* st) {
  (void)path;
  return statvfs(g.backing, st) == 0 ? 0 : -errno;
}

static int pc_release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}

static int pc_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
  (void)path;
  (void)datasync;
  struct stat st;
  if (fstat((int)fi->fh, &st) != 0) return -errno;
  /* Nothing is flushed on the real disk: durability exists only in this table. The directory's
     changes stay pending, so a flushed new file can still be missing after a cut until its
     directory is flushed too. */
  Node* node = find_node(st.st_ino, 0);
  if (node != NULL && node->data != CLEAN) {
    char saved[PATH_MAX];
    state_path(saved, "data", st.st_ino);
    /* The present data is now the durable data, so the older copy is dropped. A FRESH file has no
       copy, and the failing unlink does no harm. */
    unlink(saved);
    node->data = CLEAN;
  }
  return 0;
}

static int pc_opendir(const char* path, struct fuse_file_info* fi) {
  char full[PATH_MAX];
  full_path(full, path);
  int fd = open(full, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int pc_readdir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t offset,
                      struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)path;
  (void)offset;
  (void)flags;
  /* closedir closes the descriptor it was given, so it gets a duplicate and the original stays
     open until pc_releasedir. The two share one position, hence the rewind for a repeated listing. */
  int fd = dup((int)fi->fh);
  DIR* dir = fd >= 0 ? fdopendir(fd) : NULL;
  if (dir == NULL) return -errno;
  rewinddir(dir);
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    struct stat st = {0};
    st.st_ino = entry->d_ino;
    st.st_mode = (mode_t)(DTTOIF(entry->d_type));
    /* Passing offset 0 tells libfuse that the whole listing comes in one call, so `offset` is not
       needed. */
    if (filler(buffer, entry->d_name, &st, 0, 0)) break;
  }
  closedir(dir);
  return 0;
}

static int pc_releasedir(const char* path, struct fuse_file_info* fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}

static int pc_fsyncdir(const char* path, int datasync, struct fuse_file_info* fi) {
  (void)path;
  (void)datasync;
  struct stat st;
  if (fstat((int)fi->fh, &st) != 0) return -errno;
  Node* node = find_node(st.st_ino, 0);
  if (node != NULL) {
    for (size_t c = 0; c < node->count; ++c) free(node->changes[c].name);
    /* The array is kept for later changes. Removed inodes stay in STATE/keep, since another
       directory may still have an unflushed change that names them. */
    node->count = 0;
  }
  return 0;
}

static int pc_setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
  char text[32] = "";
  if (strcmp(name, "user.powercut.syncfs") == 0) {
    everything_durable();
    return 0;
  }
  if (strcmp(name, "user.powercut.cut") == 0) {
    /* The value comes without a terminating zero. At most 31 bytes are copied into the zeroed
       buffer, so the last byte always ends the string. */
    memcpy(text, value, size < sizeof text - 1 ? size : sizeof text - 1);
    return cut(text);
  }
  char full[PATH_MAX];
  full_path(full, path);
  return lsetxattr(full, name, value, size, flags) == 0 ? 0 : -errno;
}

static int pc_getxattr(const char* path, const char* name, char* value, size_t size) {
  char full[PATH_MAX];
  full_path(full, path);
  ssize_t length = lgetxattr(full, name, value, size);
  return length < 0 ? -errno : (int)length;
}

static int pc_listxattr(const char* path, char* list, size_t size) {
  char full[PATH_MAX];
  full_path(full, path);
  ssize_t length = llistxattr(full, list, size);
  return length < 0 ? -errno : (int)length;
}

static int pc_removexattr(const char* path, const char* name) {
  char full[PATH_MAX];
  full_path(full, path);
  return lremovexattr(full, name) == 0 ? 0 : -errno;
}

static int pc_access(const char* path, int mask) {
  char full[PATH_MAX];
  full_path(full, path);
  return access(full, mask) == 0 ? 0 : -errno;
}

static const struct fuse_operations operations = {
    .init = pc_init,
    .getattr = pc_getattr,
    .readlink = pc_readlink,
    .mkdir = pc_mkdir,
    .symlink = pc_symlink,
    .link = pc_link,
    .unlink = pc_unlink,
    .rmdir = pc_rmdir,
    .rename = pc_rename,
    .chmod = pc_chmod,
    .chown = pc_chown,
    .truncate = pc_truncate,
    .utimens = pc_utimens,
    .open = pc_open,
    .create = pc_create,
    .read = pc_read,
    .write = pc_write,
    .statfs = pc_statfs,
    .release = pc_release,
    .fsync = pc_fsync,
    .opendir = pc_opendir,
    .readdir = pc_readdir,
    .releasedir = pc_releasedir,
    .fsyncdir = pc_fsyncdir,
    .setxattr = pc_setxattr,
    .getxattr = pc_getxattr,
    .listxattr = pc_listxattr,
    .removexattr = pc_removexattr,
    .access = pc_access,
};

static int name_too_long(const char* name) {
  fprintf(stderr, "powercutfs: %s: name too long\n", name);
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s BACKING STATE IMAGE MOUNTPOINT [FUSE options]\n", argv[0]);
    return 2;
  }
  /* Both folders must exist. Their paths are made absolute because a FUSE daemon changes its
     working directory. IMAGE may not exist yet, so realpath cannot be used for it below. */
  if (realpath(argv[1], g.backing) == NULL || realpath(argv[2], g.state) == NULL) {
    perror("powercutfs");
    return 2;
  }
  char here[PATH_MAX];
  int length;
  if (argv[3][0] == '/' || getcwd(here, sizeof here) == NULL) {
    length = snprintf(g.image, sizeof g.image, "%s", argv[3]);
  } else {
    length = snprintf(g.image, sizeof g.image, "%s/%s", here, argv[3]); /* the daemon leaves this directory */
  }
  if (length >= (int)sizeof g.image) return name_too_long(argv[3]);
  /* room for the longest name under it: STATE/keep/<20 digits> */
  if (strlen(g.state) + 26 >= sizeof g.state) return name_too_long(g.state);
  /* The same number that parent_inode finds for names at the top level, so the changes to the root
     are found again at a cut. */
  g.rootInode = inode_of(g.backing);
  char folder[PATH_MAX];
  if (snprintf(folder, sizeof folder, "%s/data", g.state) >= (int)sizeof folder) return name_too_long(g.state);
  /* The result is not checked, as the folder may already be there from an earlier run. */
  mkdir(folder, 0700);
  if (snprintf(folder, sizeof folder, "%s/keep", g.state) >= (int)sizeof folder) return name_too_long(g.state);
  mkdir(folder, 0700);
  /* argv for FUSE: the program, the mount point, single-threaded, then the options. */
  char** fuseArgv = calloc((size_t)argc + 2, sizeof(char*));
  int fuseArgc = 0;
  fuseArgv[fuseArgc++] = argv[0];
  fuseArgv[fuseArgc++] = argv[4];
  /* The node table, the list of places and the random state have no locks, so requests must be
     handled one at a time. */
  fuseArgv[fuseArgc++] = "-s";
  for (int i = 5; i < argc; ++i) fuseArgv[fuseArgc++] = argv[i];
  return fuse_main(fuseArgc, fuseArgv, &operations, NULL);
}
