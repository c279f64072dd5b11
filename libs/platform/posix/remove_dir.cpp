/*
 * Deletes a directory tree without following symbolic links. remove_dir_all_robust() first has
 * collect() list the whole tree, then unlinks everything that is not a directory, on several
 * threads when there is enough of it, and last removes the directories from the deepest up to the
 * root. Each removal goes through with_retries() and attempt(), which take an item that is already
 * gone as done. The first lasting error ends the run, and what was deleted before it stays
 * deleted.
 */
#include "platform/remove_dir.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include "platform/platform_error.hpp"

namespace brindlecrest::platform::fs {
namespace {

namespace stdfs = std::filesystem;

// Attempts per item, with pauses of 1, 2 and 3 units between them: a pause_unit of 10 ms adds at
// most 60 ms before an item is given up.
constexpr int kAttempts = 4;
constexpr size_t kParallelThreshold = 64;
constexpr unsigned kMaxWorkers = 8;

// Anything in the tree that is not a directory, sockets and pipes included.
struct Entry {
  stdfs::path path;
  bool is_link;
};

// The root itself is in neither list; remove_dir_all_robust() removes it last.
struct Tree {
  std::vector<Entry> entries;
  std::vector<stdfs::path> dirs;  // deepest first
};

using Step = std::optional<RemoveError>;  // nullopt: done

RemoveError os_error(const stdfs::path& p, int err) {
  return {.path = p, .code = {err, std::system_category()}, .message = {}};
}

// Stands in for the read-only attribute: on Linux what blocks a deletion is the parent
// directory lacking write (or search) permission for us.
bool grant_parent_write(const stdfs::path& p) {
  const auto parent = p.parent_path();
  struct stat st {};
  if (parent.empty() || ::lstat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // The owner already has both bits, so something else blocks the deletion and a chmod would not
  // help. A worker also ends up here when another has just unlocked the same parent; its next
  // attempt in with_retries() can then succeed.
  if ((st.st_mode & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR)) return false;
  // Adds the two bits and keeps the rest: 0555 becomes 0755.
  return ::chmod(parent.c_str(), (st.st_mode & 07777) | S_IWUSR | S_IXUSR) == 0;
}

// Whether a permission block may be lifted on the item's parent: only for items below the
// root, whose parents belong to the tree being removed. The root's own parent is left as is.
enum class Parent { InTree, Outside };

// One attempt of `op`, repeated once after lifting a permission block.
template <class Op>
Step attempt(const stdfs::path& p, Parent parent, Op op) {
  if (op(p.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  // Saved now, because the lstat() and chmod() in grant_parent_write() can overwrite errno.
  int err = errno;
  if ((err == EACCES || err == EPERM) && parent == Parent::InTree && grant_parent_write(p)) {
    if (op(p.c_str()) == 0 || errno == ENOENT) return std::nullopt;
    err = errno;
  }
  return os_error(p, err);
}

// Retries after any error, not just permission ones, and returns the error of the last attempt.
template <class Op>
Step with_retries(const stdfs::path& p, Parent parent, const RemoveOptions& o, Op op) {
  Step last;
  for (int n = 1; n <= kAttempts; ++n) {
    last = attempt(p, parent, op);
    if (!last) return last;
    if (n < kAttempts) std::this_thread::sleep_for(o.pause_unit * n);
  }
  return last;
}

Step remove_file(const stdfs::path& p, Parent parent, const RemoveOptions& o) {
  return with_retries(p, parent, o, [](const char* s) { return ::unlink(s); });
}
// unlink() removes the link itself whatever it points to: no target is touched.
Step remove_link(const stdfs::path& p, Parent parent, const RemoveOptions& o) { return remove_file(p, parent, o); }
// rmdir() takes only empty directories, so everything inside has to be gone before this is called.
Step remove_dir(const stdfs::path& p, Parent parent, const RemoveOptions& o) {
  return with_retries(p, parent, o, [](const char* s) { return ::rmdir(s); });
}

Step remove_entry(const Entry& e, const RemoveOptions& o) {
  return e.is_link ? remove_link(e.path, Parent::InTree, o) : remove_file(e.path, Parent::InTree, o);
}

// On success `err` is 0 and the caller must close the listing. The chmod grants write along with
// read and search, so the entries inside can be deleted later too.
DIR* open_listing(const stdfs::path& dir, int& err) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr && errno == EACCES) {
    // A directory we may not read or search: give ourselves the right back and try again.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        ::chmod(dir.c_str(), (st.st_mode & 07777) | S_IRWXU) == 0)
      d = ::opendir(dir.c_str());
  }
  err = d == nullptr ? errno : 0;
  return d;
}

// A directory is added after the recursive call has added those inside it, which gives the
// deepest-first order: for a/b the list holds a/b, then a. A directory that vanished meanwhile
// counts as empty.
Step collect(const stdfs::path& dir, Tree& tree) {
  int err = 0;
  DIR* d = open_listing(dir, err);
  if (d == nullptr) return err == ENOENT ? Step{} : Step{os_error(dir, err)};
  Step failed;
  for (;;) {
    // readdir() returns null both at the end and on an error; only an errno cleared beforehand
    // tells them apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) failed = os_error(dir, errno);
      break;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    stdfs::path p = dir / name;
    unsigned char type = e->d_type;
    // Some filesystems do not fill in the type. lstat() keeps a link to a directory from being
    // taken for a directory and descended into; DT_REG stands for all the remaining kinds, which
    // unlink() handles alike.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(p.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;
        failed = os_error(p, errno);
        break;
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      if ((failed = collect(p, tree))) break;
      tree.dirs.push_back(std::move(p));
    } else {
      tree.entries.push_back({std::move(p), type == DT_LNK});
    }
  }
  ::closedir(d);
  return failed;
}

// Workers draw indexes from `next`, so no entry is handed out twice, and each writes only its own
// slot in `results`, so no lock is needed. After a failure the others finish the entry in hand and
// stop. With several failures, the lowest worker number wins, not the earliest error.
Step remove_entries_parallel(const std::vector<Entry>& entries, unsigned workers, const RemoveOptions& o) {
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::vector<Step> results(workers);
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (unsigned w = 0; w < workers; ++w) {
      threads.emplace_back([&, w] {
        try {
          while (!stop.load()) {
            const size_t i = next.fetch_add(1);
            if (i >= entries.size()) return;
            if (auto err = remove_entry(entries[i], o)) {
              stop.store(true);
              results[w] = std::move(err);
              return;
            }
          }
        } catch (...) {
          // An exception that left the thread function would end the whole process, so it becomes
          // an ordinary error.
          stop.store(true);
          results[w] = RemoveError{.message = "A file removal thread panicked."};
        }
      });
    }
  }  // joined in start order
  for (auto& r : results)
    if (r) return r;
  return std::nullopt;
}

core::Result<void, RemoveError> done(Step s) {
  if (s) return core::Err(std::move(*s));
  return core::Ok;
}

}  // namespace

std::string RemoveError::display() const {
  if (!message.empty()) return message;
  return os_error_text(code) + ": " + path.string();
}

// For 16 cores, 63 entries give 1 worker and 64 give 8; 100 entries on 4 cores give 4. A
// parallelism of 0, which hardware_concurrency() returns when it cannot tell, gives 1.
unsigned removal_workers(size_t entries, unsigned parallelism) {
  if (parallelism <= 1 || entries < kParallelThreshold) return 1;
  return std::min(parallelism, kMaxWorkers);
}

core::Result<void, RemoveError> remove_dir_all_robust(const stdfs::path& path, const RemoveOptions& o) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return core::Ok;
    return core::Err(os_error(path, errno));
  }
  // A link given as the root is removed itself, and its target stays.
  if (S_ISLNK(st.st_mode)) return done(remove_link(path, Parent::Outside, o));
  if (!S_ISDIR(st.st_mode)) return done(remove_file(path, Parent::Outside, o));

  Tree tree;
  if (auto err = collect(path, tree)) return core::Err(std::move(*err));

  const unsigned parallelism = o.parallelism != 0 ? o.parallelism : std::thread::hardware_concurrency();
  const unsigned workers = removal_workers(tree.entries.size(), parallelism);
  if (workers > 1) {
    if (auto err = remove_entries_parallel(tree.entries, workers, o)) return core::Err(std::move(*err));
  } else {
    for (const auto& e : tree.entries)
      if (auto err = remove_entry(e, o)) return core::Err(std::move(*err));
  }
  // Has to follow the entries and keep the order of the list, or rmdir() would meet directories
  // that are not yet empty.
  for (const auto& d : tree.dirs)
    if (auto err = remove_dir(d, Parent::InTree, o)) return core::Err(std::move(*err));
  return done(remove_dir(path, Parent::Outside, o));
}

}  // namespace brindlecrest::platform::fs
