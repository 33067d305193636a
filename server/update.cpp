#include "server/update.h"

#include "common/fs.h"
#include "common/log.h"
#include "common/utf.h"

namespace qm {

bool applyPendingExe(const std::string& exePath) { return applyPendingExe(exePath, systemSwapOps(), updateKey()); }

bool applyPendingExe(const std::string& exePath, const SwapOps& ops, const UpdateKey& key) {
  const std::string dir = fs::dirName(exePath);
  const std::string novo = fs::join(dir, "Quillmark-novo.exe");
  const std::string sigPath = novo + ".sig";
  const std::string velho = fs::join(dir, "Quillmark-velho.exe");

  (void)ops.remove(velho);
  if (!iequalsAscii(fs::baseName(exePath), "Quillmark.exe")) return false;

  auto sig = ops.read(sigPath);
  if (!sig) return false;  // a pending program without its signature is left alone
  auto exe = ops.read(novo);
  if (!exe || exe->size() < kMinPendingExe || !exeSignatureOK(*exe, *sig, key)) {
    logln("atualização: programa novo sem assinatura válida — descartado");
    (void)ops.remove(novo);
    (void)ops.remove(sigPath);
    return false;
  }

  // The two renames run back to back: between them no program stands under
  // the executable's name, and only a rename by hand would recover it.
  if (auto st = ops.rename(exePath, velho); !st) {
    logln("atualização: não consegui renomear o programa atual:", st.error());
    return false;
  }
  if (auto st = ops.rename(novo, exePath); !st) {
    if (!ops.rename(velho, exePath)) {
      // The program must stay startable: a copy of the old one under its name.
      if (auto cp = ops.copy(velho, exePath); !cp) logln("atualização: não consegui restaurar o programa:", cp.error());
    }
    logln("atualização: não consegui colocar o programa novo:", st.error());
    return false;
  }

  (void)ops.remove(sigPath);
  std::vector<std::string> args = ops.args;
  args.push_back("--pos-update");
  if (auto st = ops.start(exePath, args, dir); !st) {
    logln("atualização: não consegui reabrir:", st.error());
    return false;
  }
  logln("atualização: programa novo instalado, reabrindo");
  return true;
}

}  // namespace qm
