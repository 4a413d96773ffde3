// What a screen reader gets from the page, read from Chromium's own accessibility tree.

// Roles the user operates or moves through: each needs a name of its own.
const NAMED_ROLES = new Set([
  'button',
  'checkbox',
  'combobox',
  'dialog',
  'alertdialog',
  'group',
  'link',
  'listbox',
  'menuitem',
  'option',
  'radio',
  'radiogroup',
  'searchbox',
  'slider',
  'spinbutton',
  'switch',
  'tab',
  'textbox',
]);

// The source that gave a node its name: the first one with a value that nothing later overrode.
function nameSource(name) {
  return (name?.sources || []).find((s) => s.value && !s.superseded) || null;
}

const property = (node, name) => (node.properties || []).find((p) => p.name === name)?.value?.value;

// Why a node of the tree is named so that the user cannot tell what the control is, or null when
// it is not: no name, only the field's example text, only the choice a select shows, or signs
// alone ("…").
export function nameProblem(node) {
  const role = node.role?.value;
  if (!NAMED_ROLES.has(role)) return null;
  const text = String(node.name?.value ?? '').trim();
  if (text === '') return 'no name';
  const source = nameSource(node.name);
  if (source && (source.type === 'placeholder' || source.attribute === 'placeholder' || source.attribute === 'aria-placeholder')) {
    return 'named only by its placeholder';
  }
  if (property(node, 'hasPopup') === 'listbox' && source?.type === 'contents') return 'named only by the choice it shows';
  if (!/[\p{L}\p{N}]/u.test(text)) return 'a name without a word';
  return null;
}

// Every control on the page whose name fails `nameProblem`, with its role, name and the start of its markup.
export async function unnamedControls(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const found = [];
    for (const node of nodes) {
      if (node.ignored) continue;
      const role = node.role?.value;
      const why = nameProblem(node);
      if (!why) continue;
      let markup = '';
      if (node.backendDOMNodeId) {
        const { object } = await cdp.send('DOM.resolveNode', { backendNodeId: node.backendDOMNodeId });
        const { result } = await cdp.send('Runtime.callFunctionOn', {
          objectId: object.objectId,
          functionDeclaration: 'function () { return (this.outerHTML || String(this.nodeName)).slice(0, 160); }',
          returnByValue: true,
        });
        markup = result.value;
      }
      found.push({ role, name: node.name?.value ?? '', why, markup });
    }
    return found;
  } finally {
    await cdp.detach().catch(() => {});
  }
}

// The role and name that Chromium gives each element matching `selector`, in document order.
export async function namesOf(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
    const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector });
    const out = [];
    for (const nodeId of nodeIds) {
      const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
      const node = nodes[0] || {};
      out.push([node.role?.value ?? '', node.name?.value ?? '']);
    }
    return out;
  } finally {
    await cdp.detach().catch(() => {});
  }
}
