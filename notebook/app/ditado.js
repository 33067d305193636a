// The sample notebook's dictation panel: the model's state and download, a
// start and a stop, the lines as they arrive, the live draft and the level.
(function () {
  "use strict";
  var token = new URLSearchParams(location.search).get("t") || "";
  var $ = function (id) { return document.getElementById(id); };
  var geracao = 0, timer = 0, padrao = "";

  function api(path) {
    return fetch(path, { headers: { "X-OV-Token": token } }).then(function (r) {
      if (!r.ok) throw new Error("HTTP " + r.status);
      return r.json();
    });
  }

  function status() {
    return api("/api/voz/status").then(function (s) {
      padrao = s.padrao;
      var m = s.modelos.filter(function (x) { return x.id === s.padrao; })[0];
      var txt = m ? m.nome + (m.tem ? " — pronto" : " — não baixado") : "sem modelo";
      if (s.dl.running) txt = "baixando " + s.dl.id + " (" + s.dl.pct + "%)";
      else if (s.dl.err) txt += " — " + s.dl.err;
      $("voz-modelo").textContent = txt;
      $("voz-baixar").disabled = s.dl.running || !m || m.tem;
      if (s.dl.running) setTimeout(status, 1000);
      return s;
    });
  }

  function poll() {
    api("/api/voz/poll?g=" + geracao).then(function (p) {
      p.lines.forEach(function (l) {
        var li = document.createElement("li");
        li.textContent = l;
        $("voz-linhas").append(li);
      });
      $("voz-estado").textContent = p.state + (p.err ? " — " + p.err : "") + (p.busy ? " (" + p.busy + " na fila)" : "");
      if (p.warn) $("voz-aviso").textContent = p.warn;
      $("voz-rascunho").textContent = p.partial || "";
      $("voz-nivel").value = p.level || 0;
      if (p.state === "off" && !p.busy) return parar(false);
      timer = setTimeout(poll, 100);
    }).catch(function () { timer = setTimeout(poll, 1000); });
  }

  function parar(pedir) {
    clearTimeout(timer);
    $("voz-iniciar").disabled = false;
    $("voz-parar").disabled = true;
    if (pedir) api("/api/voz/stop").then(function () { timer = setTimeout(poll, 100); });
  }

  $("voz-baixar").addEventListener("click", function () {
    api("/api/voz/baixar?m=" + encodeURIComponent(padrao)).then(status);
    setTimeout(status, 500);
  });
  $("voz-iniciar").addEventListener("click", function () {
    var q = "?ao_vivo=" + ($("voz-aovivo").checked ? "1" : "0") + "&lang=pt";
    api("/api/voz/start" + q).then(function (r) {
      if (!r.ok) {
        $("voz-estado").textContent = "baixe o modelo " + r.m + " primeiro";
        return;
      }
      geracao = r.g;
      $("voz-aviso").textContent = "";
      $("voz-iniciar").disabled = true;
      $("voz-parar").disabled = false;
      poll();
    });
  });
  $("voz-parar").addEventListener("click", function () { parar(true); });
  status().catch(function (e) { $("voz-modelo").textContent = "indisponível: " + e.message; });
})();
