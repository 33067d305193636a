/*
 * Binds downloadLoader to the gallery address fixed at build time and to a signature check that
 * takes the path of the file to test.
 */
#include "host/win/loaderfetch.h"

#include "host/loaderdownload.h"
#include "host/webview2_core.h"
#include "server/authenticode.h"

#ifndef QM_NUGET_HOST
#error "QM_NUGET_HOST: the package gallery's address is a build setting"
#endif

namespace qm {

Status fetchLoader(const std::string& path) {
  return downloadLoader(loaderPackageURL(QM_NUGET_HOST), path,
                        [](const std::string& part) { return authenticodeOK(part, {kLoaderPublisher}); });
}

}  // namespace qm
