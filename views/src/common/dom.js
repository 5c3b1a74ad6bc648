// Every element of a view is made here. Values from the configuration and the
// show files go in as text nodes and attribute values only, never as markup:
// an artist named "<img src=x onerror=alert(1)>" shows those characters.

// h("button", { class: "chip", "aria-label": "Select artist Mira", onclick: f }, "Mira")
// Props: `class`, `on<event>` handlers, `style` (an object of CSS
// properties), `hidden`/`disabled` (booleans); anything else is an attribute.
// Children: strings and numbers become text nodes; null, undefined and false
// are skipped; arrays are flattened.
export function h(tag, props, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(props ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    if (name.startsWith('on') && typeof value === 'function') {
      element.addEventListener(name.slice(2), value);
    } else if (name === 'style') {
      for (const [property, setting] of Object.entries(value)) element.style.setProperty(property, setting);
    } else if (name === 'hidden' || name === 'disabled') {
      element[name] = true;
    } else {
      element.setAttribute(name, value === true ? '' : String(value));
    }
  }
  append(element, children);
  return element;
}

function append(parent, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) append(parent, child);
    else if (child instanceof Node) parent.appendChild(child);
    else parent.appendChild(document.createTextNode(String(child)));
  }
}

// Replaces what `parent` shows with `children`.
export function show(parent, ...children) {
  parent.replaceChildren();
  append(parent, children);
}

// A colour the configuration gives as #rgb, #rrggbb or #rrggbbaa, or null:
// only such values are handed to CSS, anything else stays text.
export function hexColour(value) {
  return typeof value === 'string' && /^#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(value.trim())
    ? value.trim()
    : null;
}

// A small square of the colour, with the colour's text beside it.
export function swatch(value) {
  const colour = hexColour(value);
  return h(
    'span',
    { class: 'swatch-pair' },
    colour ? h('span', { class: 'swatch', 'aria-hidden': 'true', style: { 'background-color': colour } }) : null,
    typeof value === 'string' ? value : JSON.stringify(value),
  );
}
