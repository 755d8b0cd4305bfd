// Markdown from synced data: no raw HTML at all, links only to the web
// and to the app's own links, and the result sanitised once more.
import DOMPurify from 'dompurify';
import MarkdownIt from 'markdown-it';

const ALLOWED_URL = /^(?:https?:|orvane:)/i;
const md = new MarkdownIt({ html: false, linkify: true, breaks: true });
md.validateLink = (url: string) => ALLOWED_URL.test(url.trim());

let hooked = false;
export function renderMarkdown(text: string): DocumentFragment {
  if (!hooked) {
    hooked = true;
    DOMPurify.addHook('afterSanitizeAttributes', (node) => {
      if (node.tagName === 'A') {
        node.setAttribute('target', '_blank');
        node.setAttribute('rel', 'noopener noreferrer');
      }
    });
  }
  return DOMPurify.sanitize(md.render(text), { RETURN_DOM_FRAGMENT: true, ALLOWED_URI_REGEXP: ALLOWED_URL,
    FORBID_TAGS: ['style', 'form', 'input', 'button', 'iframe'] }) ?? document.createDocumentFragment();
}
