// The magnifier's helper inside KWin: KWin alone knows where the pointer is and may place a
// window. The program fills in the names in @...@ before it loads this script, and unloads it
// when it ends; should the program die, the script unloads itself within a second.
//
// It tells the program where the pointer is, places the program's lens where the program asks
// and keeps it above the others, borderless and out of the task bar and the switcher, keeps the
// program's other windows (its dialog) above the lens, and hands on Ctrl+Alt+X, B and Z.
"use strict";

var service = "@SERVICE@";
var path = "/org/lupinara/Lens";
var iface = "org.lupinara.Lens";
var pid = @PID@;
var pluginName = "@PLUGIN@";

// KWin 6 calls its windows windows, KWin 5 clients: ask the workspace what it has.
var kwin6 = typeof workspace.windowList === "function";
function windows() { return kwin6 ? workspace.windowList() : workspace.clientList(); }
var windowAdded = kwin6 ? workspace.windowAdded : workspace.clientAdded;
var windowActivated = kwin6 ? workspace.windowActivated : workspace.clientActivated;

var lensCaption = "";
var place = null;        // {x, y}: where the program last asked for its lens
var running = true;

function isOurs(window) { return window && window.pid === pid; }
function isLens(window) { return isOurs(window) && window.caption === lensCaption && !window.transient; }

// `added`: the window has just appeared (a dialog then gets the keyboard).
function setUp(window, added) {
  if (!isOurs(window)) return;
  if (isLens(window)) {
    window.noBorder = true;
    window.skipTaskbar = true;
    window.skipPager = true;
    window.skipSwitcher = true;
    window.keepAbove = true;
    placeLens(window);
  } else {
    // The program's own dialog stands above its lens.
    window.keepAbove = true;
  }
  // Shown, a window of the program's has the keyboard, the lens too: right after start, and
  // after Ctrl+Alt+Z, ready for the snapshot.
  if (added) activate(window);
}

function activate(window) {
  if (kwin6) workspace.activeWindow = window; else workspace.activeClient = window;
}

function placeLens(window) {
  if (!place) return;
  var frame = window.frameGeometry;
  if (frame.x === place.x && frame.y === place.y) return;
  window.frameGeometry = {x: place.x, y: place.y, width: frame.width, height: frame.height};
}

function forEachWindow(visit) {
  var list = windows();
  for (var i = 0; i < list.length; ++i) visit(list[i]);
}

// The program answers NextPlace when its lens is to move (and now and then to keep the call
// alive). The move is made before the next call goes out: the program's next copy of the screen
// arrives after this answer, so the copy sees the lens where it now stands.
function askForPlace() {
  if (!running) return;
  callDBus(service, path, iface, "NextPlace", function (x, y, caption) {
    place = {x: x, y: y};
    if (caption !== lensCaption) {
      lensCaption = caption;
      forEachWindow(function (window) { setUp(window, false); });
    }
    forEachWindow(function (window) { if (isLens(window)) placeLens(window); });
    askForPlace();
  });
}

// One call at a time: a fast pointer sends its latest position when the last one has arrived.
var pointerInFlight = false;
var pointerMoved = false;
function sendPointer() {
  if (!running) return;
  if (pointerInFlight) {
    pointerMoved = true;
    return;
  }
  pointerInFlight = true;
  pointerMoved = false;
  // KWin 6 gives the pointer in fractions: whole numbers keep the call's signature (ii).
  var at = workspace.cursorPos;
  callDBus(service, path, iface, "Pointer", Math.round(at.x), Math.round(at.y), function () {
    pointerInFlight = false;
    if (pointerMoved) sendPointer();
  });
}

function sendChord(letter) {
  return function () { if (running) callDBus(service, path, iface, "Chord", letter); };
}

registerShortcut("Lupinara: end", "Lupinara: end the magnifier", "Ctrl+Alt+X", sendChord("X"));
registerShortcut("Lupinara: hide", "Lupinara: hide the magnifier", "Ctrl+Alt+B", sendChord("B"));
registerShortcut("Lupinara: show", "Lupinara: show the magnifier", "Ctrl+Alt+Z", sendChord("Z"));

workspace.cursorPosChanged.connect(sendPointer);
windowAdded.connect(function (window) { setUp(window, true); });
windowActivated.connect(function (window) { if (isLens(window)) placeLens(window); });

// Once the program has gone (killed, crashed), nothing of it is placed or called any more.
var watch = new QTimer();
watch.interval = 1000;
watch.timeout.connect(function () {
  callDBus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", service,
           function (present) {
             if (present) return;
             running = false;
             watch.stop();
             callDBus("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", pluginName);
           });
});
watch.start();

forEachWindow(function (window) { setUp(window, false); });
sendPointer();
askForPlace();
