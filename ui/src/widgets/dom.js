const SVG_NS = 'http://www.w3.org/2000/svg';

function isListener(name, value) {
  return name.length > 2 && name.startsWith('on') && typeof value === 'function';
}

function append(node, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    // Texts always become text nodes: nothing a screen passes is read as markup.
    node.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
}

function flat(children) {
  if (children === undefined) return [];
  return Array.isArray(children) ? children : [children];
}

export function el(tag, attrs = {}, children = []) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (isListener(name, value)) {
      node.addEventListener(name.slice(2).toLowerCase(), value);
    } else if (name === 'class') {
      node.className = String(value);
    } else if (name === 'text') {
      node.textContent = String(value);
    } else if (name === 'value' && tag === 'input') {
      node.value = String(value);
    } else if (name === 'checked' && tag === 'input') {
      node.checked = Boolean(value);
    } else if (value === true) {
      node.setAttribute(name, '');
    } else {
      node.setAttribute(name, String(value));
    }
  }
  append(node, flat(children));
  return node;
}

export function svgEl(tag, attrs = {}, children = []) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (isListener(name, value)) node.addEventListener(name.slice(2).toLowerCase(), value);
    else node.setAttribute(name, String(value));
  }
  append(node, flat(children));
  return node;
}
