#pragma once
// The decisions of the after-capture step and the save, apart from the
// windows and files they act on.
namespace qm {

struct askInputs {
  bool askTag = false;          // the configuration's "askTag"
  bool snipCard = false;        // the configuration's "snipCard"
  bool drawArmed = false;       // the drawing deadline lies in the future
  bool shiftHeld = false;       // Shift is down now
  bool shiftInTrigger = false;  // Shift is a modifier of the combination or click that took the print
  bool preset = false;          // a tag key preset the tag
};
// Whether the tag menu is shown. Shift inverts "askTag" only when it is not
// part of what triggered the capture, so Alt+Shift+W still asks by default.
bool askForTag(const askInputs& in);

struct saveInputs {
  bool direct = false;     // a page-requested print that minimised the notebook
  bool drawArmed = false;
  bool snipCard = false;
  bool webview2 = false;   // engine mode "webview2"
  bool haveEnv = false;    // the WebView2 environment exists
  bool clipboard = false;  // the configuration's "clipboard"
};
struct savePlan {
  bool card = false;       // hand the print to the result card
  bool clipboard = false;  // copy the image to the clipboard
  bool draw = false;       // the record's "draw"
  bool clearDraw = false;  // the drawing deadline is used up
};
savePlan planSave(const saveInputs& in);

}  // namespace qm
