// The boot script: small, loaded first; it imports the main script and
// shows the bare error when that fails.
import('./main').catch((e: unknown) => {
  document.body.textContent = e instanceof Error ? e.message : String(e);
  console.error(e);
});
