/*
 * Holds the single AppState, built on the first call of app(), and names Engine values.
 */
#include "common/appstate.h"

namespace qm {

const char* engineText(Engine e) {
  switch (e) {
    case Engine::webview2: return "webview2";
    case Engine::edge: return "edge";
    case Engine::starting: break;
  }
  return "iniciando";
}

AppState& app() {
  static AppState state;
  return state;
}

}  // namespace qm
