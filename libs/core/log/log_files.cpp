/*
 * Finds the log file to show for a given name and reads its last lines. The search prefers a file
 * with exactly that name and otherwise takes the most recently modified one whose name begins with
 * it. Reading starts with a window at the end of the file and widens it until enough whole lines
 * are found.
 */
#include "core/log/log_files.hpp"

#include <algorithm>
#include <fstream>

#include "core/utf8.hpp"

namespace brindlecrest::core::log {
namespace fs = std::filesystem;

Result<std::optional<LatestLogFile>, std::error_code> latest_log_file(const fs::path& logs_dir,
                                                                      std::string_view prefix) {
  std::error_code ec;
  const auto direct = logs_dir / prefix;
  auto st = fs::status(direct, ec);
  // An exact match wins even if a longer-named file is newer. Failing to get its size or time is
  // no error: they stay 0 and empty.
  if (!ec && fs::exists(st)) {
    LatestLogFile f{direct, 0, std::nullopt};
    auto size = fs::file_size(direct, ec);
    if (!ec) f.size = size;
    auto mtime = fs::last_write_time(direct, ec);
    if (!ec) f.modified = mtime;
    return std::optional<LatestLogFile>(std::move(f));
  }
  ec.clear();
  // A missing directory means there is no log yet, which is an empty result and not an error.
  if (!fs::exists(fs::status(logs_dir, ec)) || ec) return std::optional<LatestLogFile>();

  fs::directory_iterator it(logs_dir, ec);
  if (ec) return Err(ec);
  std::optional<LatestLogFile> best;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Err(ec);
    const auto name = it->path().filename().string();
    if (name.size() < prefix.size() || !name.starts_with(prefix)) continue;
    // An entry has its own error code, so a file that vanishes between listing and query is
    // skipped without ending the search.
    std::error_code entry_ec;
    auto mtime = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    auto size = it->file_size(entry_ec);
    if (entry_ec) continue;
    // On equal times the entry listed later wins.
    if (!best || !best->modified || mtime >= *best->modified) {
      best = LatestLogFile{it->path(), size, mtime};
    }
  }
  return best;
}

namespace {

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto lf = text.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    auto end = lf;
    // A carriage return is dropped only before a line feed: "a\r\n\nb" gives "a", "" and "b". A
    // final line feed adds no empty line.
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

std::vector<std::string> last_n(std::vector<std::string> lines, std::size_t n) {
  // Zero means no limit, so every line is returned.
  if (n == 0 || lines.size() <= n) return lines;
  return std::vector<std::string>(std::make_move_iterator(lines.end() - static_cast<std::ptrdiff_t>(n)),
                                  std::make_move_iterator(lines.end()));
}

}  // namespace

Result<std::vector<std::string>, std::error_code> read_last_lines(const fs::path& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Err(std::error_code(errno ? errno : ENOENT, std::generic_category()));
  std::error_code ec;
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return Err(ec);
  std::uint64_t window = (n > 0 && size > kTailWindow - 1) ? kTailWindow : size;
  std::string buf;
  for (;;) {
    buf.resize(window);
    // A short read sets the end and fail flags, and seekg would fail on the next turn if they
    // stayed.
    in.clear();
    in.seekg(static_cast<std::streamoff>(size - window));
    in.read(buf.data(), static_cast<std::streamsize>(window));
    if (in.bad()) return Err(std::error_code(EIO, std::generic_category()));
    buf.resize(static_cast<std::size_t>(in.gcount()));
    std::string_view bytes(buf);
    if (window < size) {
      // The window may begin inside a line.
      auto lf = bytes.find('\n');
      // Dropping everything up to the first line feed also removes a character cut in half by the
      // window's start. Without a line feed nothing counts yet, and the window grows.
      bytes = lf == std::string_view::npos ? std::string_view() : bytes.substr(lf + 1);
    }
    auto lines = split_lines(core::utf8_lossy(bytes));
    if (window >= size) return last_n(std::move(lines), n);
    if (n > 0 && lines.size() >= n) return last_n(std::move(lines), n);
    // The cap at the file size ends the loop: a file of five windows is read with at most 1, 2, 4
    // and then 5, and a window of the full size returns above.
    window = std::min<std::uint64_t>(window * 2, size);
  }
}

}  // namespace brindlecrest::core::log
