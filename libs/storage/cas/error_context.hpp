#pragma once

#include <string>
#include <string_view>

#include "storage/error.hpp"

namespace brindlecrest::storage::cas {

// The error with `context` (what was being worked on) added in parentheses to what it says; a
// checksum mismatch adds it after the chunk's name.
inline StorageError with_context(StorageError e, std::string_view context) {
  std::string& said = e.kind == StorageError::Kind::ChecksumMismatch ? e.hash : e.text;
  said += " (";
  said += context;
  said += ")";
  return e;
}

// A failure to read chunk `hash` of a file, with the chunk named unless the error already does.
inline StorageError chunk_context(StorageError e, std::string_view hash, std::string_view where) {
  bool names_chunk = e.kind == StorageError::Kind::ChunkNotFound || e.kind == StorageError::Kind::ChecksumMismatch ||
                     e.kind == StorageError::Kind::CorruptRecord;
  std::string context = names_chunk ? std::string(where) : "chunk " + std::string(hash) + " " + std::string(where);
  return with_context(std::move(e), context);
}

}  // namespace brindlecrest::storage::cas
