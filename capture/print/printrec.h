#pragma once
// One print or video as the page receives it: a line of the print queue.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capture/png/capimg.h"

namespace qm {

struct printRec {
  std::string id;
  std::string file;  // relative to the notebook folder, "/" separators
  std::string tag, label, group;
  std::int64_t ts = 0;  // Unix ms
  int w = 0, h = 0;
  std::string title, proc, mode;
  double dur = 0;         // videos; left out when 0
  std::int64_t size = 0;  // videos; left out when 0
  std::string shape;      // videos; left out when empty
  bool draw = false;      // left out when false
  std::vector<winShare> wins;  // left out when empty
};

// The record's JSON: keys in the fixed order, optional keys left out.
std::string printRecJson(const printRec& r);

// prefix ("pr" prints, "vd" videos), the Unix ms and n (0..999) as three digits.
std::string printId(std::string_view prefix, std::int64_t unixMs, int n);
// The same with the current time and a random n.
std::string newPrintId(std::string_view prefix);
// A random number of 0 to 999.
int random1000();

}  // namespace qm
