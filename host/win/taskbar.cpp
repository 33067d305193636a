#include "host/win/taskbar.h"

namespace qm {

void watchSatellites() {}
void setMainIdentity(HWND) {}
void setWindowAppID(HWND, const std::string&) {}
void setMemotabIdentity(HWND) {}
void ensureTaskbarButton(HWND) {}

}  // namespace qm
