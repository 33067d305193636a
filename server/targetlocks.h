#pragma once
// One lock per file being written, shared by every writer of notebook and
// program files (the file API and the repair), so that two writers of one
// file never share its temporary ".tmp-ov" or race on its replace.
#include <string>

namespace qm {

// Holds the lock of one target, keyed by its lower-cased full path, from the
// temporary file to the replace. Entries live while someone holds or waits
// for them.
class TargetLock {
 public:
  explicit TargetLock(const std::string& fullPath);
  ~TargetLock();
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;

 private:
  std::string key_;
  void* mu_ = nullptr;
};

}  // namespace qm
