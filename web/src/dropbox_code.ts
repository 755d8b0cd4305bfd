// The page Dropbox sends the person back to when the program asked for a
// code to be shown: the code to copy into Orvane, or Dropbox's refusal.
// Nothing leaves the page.
import './dropbox_code.css';
import { translate } from './texts';

export function showCode(root: HTMLElement, search: string): void {
  const query = new URLSearchParams(search);
  const code = query.get('code');
  const title = document.createElement('h1');
  title.textContent = translate('dropboxCode.title');
  root.replaceChildren(title);
  const line = document.createElement('p');
  if (!code) {
    line.className = 'error';
    const why = query.get('error_description') ?? query.get('error');
    line.textContent = why ? translate('dropboxCode.refused', { why }) : translate('dropboxCode.none');
    root.append(line);
    return;
  }
  line.textContent = translate('dropboxCode.hint');
  const value = document.createElement('div');
  value.className = 'value';
  const field = document.createElement('input');
  field.readOnly = true;
  field.value = code;
  const copy = document.createElement('button');
  copy.type = 'button';
  copy.textContent = translate('dropboxCode.copy');
  copy.addEventListener('click', () => {
    field.select();
    void navigator.clipboard?.writeText(code).then(() => (copy.textContent = translate('dropboxCode.copied')),
      () => undefined);
  });
  value.append(field, copy);
  root.append(line, value);
}

const root = typeof document !== 'undefined' ? document.getElementById('code') : null;
if (root) showCode(root, location.search);
