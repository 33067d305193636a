// The sample notebook: reads the token from its address, asks the program who
// it is, listens to its events and answers the close handshake.
(function () {
  "use strict";
  var params = new URLSearchParams(location.search);
  var token = params.get("t") || "";
  var estado = document.getElementById("estado");

  function api(path, opts) {
    opts = opts || {};
    opts.headers = Object.assign({ "X-OV-Token": token }, opts.headers || {});
    return fetch(path, opts);
  }

  function mostrar(texto, classe) {
    estado.textContent = texto;
    estado.className = classe || "";
  }

  function anotarEvento(nome, dado) {
    var li = document.createElement("li");
    li.textContent = new Date().toLocaleTimeString("pt-BR") + "  " + nome + (dado ? " (" + dado + ")" : "");
    document.getElementById("eventos").prepend(li);
  }

  var rotulos = { folder: "Pasta", mode: "Motor", pc: "Computador", root: "Local", version: "Versão" };
  api("/api/info")
    .then(function (r) {
      if (!r.ok) throw new Error("HTTP " + r.status);
      return r.json();
    })
    .then(function (info) {
      var dl = document.getElementById("info");
      Object.keys(rotulos).forEach(function (k) {
        var dt = document.createElement("dt");
        dt.textContent = rotulos[k];
        var dd = document.createElement("dd");
        dd.textContent = String(info[k]);
        dl.append(dt, dd);
      });
      mostrar("Conectado ao Quillmark " + info.version + ".", "ok");
      api("/api/window/splashdone");
    })
    .catch(function (e) {
      mostrar("Não consegui falar com o Quillmark: " + e.message, "erro");
    });

  var fonte = new EventSource("/api/events?t=" + encodeURIComponent(token));
  fonte.addEventListener("hello", function (e) { anotarEvento("hello", e.data); });
  // The result card's choices wait in the program until the page takes them.
  fonte.addEventListener("print-cmd", function () {
    api("/api/snip/cmds")
      .then(function (r) { return r.json(); })
      .then(function (cmds) {
        cmds.forEach(function (c) { anotarEvento("print-cmd", c.act + " " + c.id + (c.tag ? " → " + c.tag : "")); });
      });
  });
  ["print", "rec", "record", "bye", "byedone", "goto-videos", "goto-prints", "open-equity",
   "asktag-on", "asktag-off", "open-print-cfg", "open-memotab"].forEach(function (nome) {
    fonte.addEventListener(nome, function () { anotarEvento(nome); });
  });
  fonte.addEventListener("close", function () {
    anotarEvento("close");
    mostrar("O Quillmark está fechando; anotações salvas.", "ok");
    api("/api/closeok");
  });
  fonte.onerror = function () { mostrar("Conexão com o Quillmark perdida; tentando de novo…", "erro"); };
})();
