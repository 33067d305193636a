// The print result card: shows the newest print, passes the user's choice to
// the program, and moves or resizes its own window through the program.
(function () {
  "use strict";
  var params = new URLSearchParams(location.search);
  var token = params.get("t") || "";
  var id = params.get("id") || "";
  var aviso = document.getElementById("aviso");

  function api(path, body) {
    var opts = { headers: { "X-OV-Token": token } };
    if (body !== undefined) {
      opts.method = "POST";
      opts.headers["Content-Type"] = "application/json";
      opts.body = JSON.stringify(body);
    }
    return fetch(path, opts).then(function (r) {
      if (!r.ok) throw new Error("HTTP " + r.status);
      return r.json();
    });
  }

  api("/api/snip/info?id=" + encodeURIComponent(id)).then(function (info) {
    if (!info.ok) {
      aviso.textContent = "Este print já saiu do cartão.";
      return;
    }
    var rec = info.rec;
    document.getElementById("titulo").textContent = rec.title || (rec.mode === "tela" ? "Tela inteira" : "Print");
    document.getElementById("imagem").src = "/" + rec.file.split("/").map(encodeURIComponent).join("/") + "?t=" + encodeURIComponent(token);
    document.getElementById("legenda").textContent = rec.w + " × " + rec.h + (rec.proc ? "  ·  " + rec.proc : "");
    var select = document.getElementById("tag");
    (info.groups || []).forEach(function (g) {
      if (!g.Tags) return;
      var grupo = document.createElement("optgroup");
      grupo.label = g.Name;
      g.Tags.forEach(function (t) {
        var op = document.createElement("option");
        op.value = t.ID;
        op.textContent = t.Label;
        grupo.append(op);
      });
      select.append(grupo);
    });
    if (info.recent && info.recent.length) select.value = info.recent[0];
  }).catch(function (e) { aviso.textContent = "Não consegui ler o print: " + e.message; });

  document.getElementById("acoes").addEventListener("click", function (e) {
    var act = e.target.getAttribute("data-act");
    if (!act) return;
    api("/api/snip/act", { ID: id, Act: act, Tag: document.getElementById("tag").value })
      .then(function (r) {
        if (act === "copy") aviso.textContent = r.ok ? "Copiado." : "Não copiou: " + (r.err || "print não encontrado");
      })
      .catch(function (err) { aviso.textContent = err.message; });
  });
  document.getElementById("fechar").addEventListener("click", function () {
    api("/api/snip/act", { ID: id, Act: "close" });
  });

  // Moving: the offsets are counted from where the drag started, in screen pixels.
  function arrastar(rota, alvo) {
    alvo.addEventListener("pointerdown", function (e) {
      if (e.target.tagName === "BUTTON") return;
      var x0 = e.screenX, y0 = e.screenY;
      alvo.setPointerCapture(e.pointerId);
      api(rota, { Phase: "start" });
      function mover(ev) {
        var escala = window.devicePixelRatio || 1;
        api(rota, { Phase: "move", DX: Math.round((ev.screenX - x0) * escala), DY: Math.round((ev.screenY - y0) * escala) });
      }
      function soltar() {
        alvo.removeEventListener("pointermove", mover);
        alvo.removeEventListener("pointerup", soltar);
      }
      alvo.addEventListener("pointermove", mover);
      alvo.addEventListener("pointerup", soltar);
    });
  }
  arrastar("/api/snip/drag", document.getElementById("barra"));
  arrastar("/api/snip/move", document.getElementById("alca"));
  // Resizing runs in the system's own loop.
  document.getElementById("canto").addEventListener("pointerdown", function () { api("/api/snip/grab?e=br"); });
})();
