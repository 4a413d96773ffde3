// Shows that the page reaches the app: asks for the preset library through the bridge.
const status = document.getElementById('bridge');
const list = document.getElementById('library');

function show(text, ok) {
  status.textContent = text;
  status.className = 'status ' + (ok ? 'ok' : 'failed');
}

async function main() {
  const host = window.korvenHost;
  if (!host) {
    show('No app bridge on this page.', false);
    return;
  }
  try {
    const entries = await host.invoke('preset_library_list', {});
    show('Connected.', true);
    for (const entry of entries) {
      const item = document.createElement('li');
      const name = document.createElement('strong');
      name.textContent = entry.name;
      item.append(name, entry.description);
      list.append(item);
    }
  } catch (e) {
    show('The app did not answer: ' + (e && e.message ? e.message : String(e)), false);
  }
}

main();
