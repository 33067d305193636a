// The notes box: saves data/notas.js in the data-file form through
// "/api/write"; the page loads it back through "/data/notas.js" (the program
// re-emits it, or covers the page when the file holds code); lists the data
// folder through "/api/list".
(function () {
  "use strict";
  var token = new URLSearchParams(location.search).get("t") || "";
  var caixa = document.getElementById("notas");
  var estado = document.getElementById("notas-estado");

  function api(caminho, opcoes) {
    opcoes = opcoes || {};
    opcoes.headers = Object.assign({ "X-OV-Token": token }, opcoes.headers || {});
    return fetch(caminho, opcoes);
  }

  function listar() {
    api("/api/list?path=data")
      .then(function (r) { return r.ok ? r.json() : []; })
      .then(function (itens) {
        var ul = document.getElementById("arquivos");
        ul.textContent = "";
        itens.forEach(function (i) {
          var li = document.createElement("li");
          li.textContent = i.name + (i.dir ? "/" : " (" + i.size + " bytes)");
          ul.append(li);
        });
      });
  }

  // The page loads data/notas.js as a script in its head: it set
  // window.MF_NOTAS (or, for a file holding code, the program's covering script
  // ran instead).
  function carregar() {
    if (window.__qmDataBad) return;
    var n = window.MF_NOTAS;
    if (n && typeof n.texto === "string") {
      caixa.value = n.texto;
      estado.textContent = "Nota carregada.";
    } else {
      estado.textContent = "Nenhuma nota salva ainda.";
    }
  }

  document.getElementById("salvar").addEventListener("click", function () {
    var corpo = "/* Notas do caderno */\nwindow.MF_NOTAS = " +
      JSON.stringify({ texto: caixa.value, salvoEm: new Date().toISOString() }) + ";\n";
    estado.textContent = "Salvando…";
    api("/api/write?path=" + encodeURIComponent("data/notas.js"), { method: "POST", body: corpo })
      .then(function (r) {
        if (!r.ok) return r.text().then(function (t) { throw new Error(t.trim()); });
        estado.textContent = "Nota salva.";
        listar();
      })
      .catch(function (e) { estado.textContent = "Não consegui salvar: " + e.message; });
  });

  carregar();
  listar();
})();
