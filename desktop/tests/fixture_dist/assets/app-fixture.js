// A stand-in for the built page in the desktop's window tests: it drives
// the bridge the way the page does and leaves what it saw in desktop.json.
const desk = window.orvaneDesktop;
document.getElementById("status").textContent = desk ? "bridge" : "no bridge";
if (desk) {
  const seen = [];
  desk.on("open-url", (urls) => {
    // The tests' way to have the page switch the tray to its French texts.
    if (urls.includes("orvane://test/fr")) {
      desk.invoke("tray_labels", { open: "Ouvrir Orvane", quit: "Quitter Orvane" });
      return;
    }
    seen.push(...urls);
    desk.invoke("meta_set", { key: "seen_open_url", value: seen });
  });
  desk.on("notified", (key) => desk.invoke("meta_set", { key: "notified", value: key }));
  (async () => {
    await desk.invoke("meta_set", { key: "launch_urls", value: await desk.invoke("launch_urls") });
    await desk.invoke("meta_set", { key: "info_os", value: (await desk.invoke("desktop_info")).os });
    const refused = await desk.invoke("quit").then(() => "answered", (e) => String(e.message ?? e));
    await desk.invoke("meta_set", { key: "quit_refused", value: refused });
    const at = Date.now() + 1000;
    await desk.invoke("notify_schedule", {
      group: "items",
      alarms: [{ key: "i@" + at, at, title: "A <b> & c", body: "due <i>soon</i> & now", url: "orvane://item/TD-ABC" }],
    });
    await desk.invoke("meta_set", { key: "ready", value: true });
  })();
}
