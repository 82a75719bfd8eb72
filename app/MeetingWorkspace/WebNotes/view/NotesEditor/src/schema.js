// The notes document: the blocks and marks of the service's agenda HTML,
// named as the service's own editor names them, so that the shared
// document means the same thing on both sides. Reading HTML keeps only
// what this schema knows: scripts, event attributes, styles and unsafe
// links never get in.
import { Schema } from "prosemirror-model";

// Link targets that may be followed: the web, mail, and addresses without
// a scheme (relative ones, as the service writes for its own pages).
export function safeHref(href) {
  if (typeof href !== "string") return null;
  const trimmed = href.trim();
  if (!trimmed) return null;
  // Control characters and spaces inside a scheme are how "java\tscript:"
  // slips past a plain test.
  const compact = trimmed.replace(/[\u0000-\u0020\u007f-\u009f]/g, "");
  const scheme = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(compact);
  if (!scheme) return trimmed;
  const name = scheme[1].toLowerCase();
  return name === "http" || name === "https" || name === "mailto" ? trimmed : null;
}

function alignOf(dom) {
  const align = dom.style && dom.style.textAlign;
  return align === "center" || align === "right" || align === "justify" ? align : null;
}

function docStyleOf(dom) {
  const style = dom.getAttribute("data-doc-style");
  return style === "eyebrow" || style === "lead" ? style : null;
}

function paragraphAttrs(node) {
  const attrs = {};
  if (node.attrs.textAlign) attrs.style = `text-align: ${node.attrs.textAlign};`;
  if (node.attrs.docStyle) attrs["data-doc-style"] = node.attrs.docStyle;
  return attrs;
}

// A class list made only of the characters the service's colour classes use.
function classToken(value) {
  return typeof value === "string" && /^[A-Za-z0-9:/_.\-\[\] ]+$/.test(value) && value.trim() ? value.trim() : null;
}

function sizeToken(value) {
  return typeof value === "string" && /^\d+(\.\d+)?pt$/.test(value.trim()) ? value.trim() : null;
}

const cellClass = "relative min-w-[100px] resize-handle";

function cellSpec(tag) {
  return {
    content: "block+",
    attrs: { colspan: { default: 1 }, rowspan: { default: 1 }, backgroundColor: { default: null } },
    tableRole: tag === "th" ? "header_cell" : "cell",
    isolating: true,
    parseDOM: [
      {
        tag,
        getAttrs: (dom) => ({
          colspan: Number(dom.getAttribute("colspan")) || 1,
          rowspan: Number(dom.getAttribute("rowspan")) || 1,
          backgroundColor: classToken(dom.getAttribute("data-background-color")),
        }),
      },
    ],
    toDOM: (node) => {
      const attrs = { colspan: String(node.attrs.colspan), rowspan: String(node.attrs.rowspan) };
      if (node.attrs.backgroundColor) {
        attrs["data-background-color"] = node.attrs.backgroundColor;
        attrs.class = `${cellClass} ${node.attrs.backgroundColor}`;
      } else {
        attrs.class = cellClass;
      }
      attrs.style = "position: relative;";
      return [tag, attrs, 0];
    },
  };
}

export const schema = new Schema({
  nodes: {
    doc: { content: "block+" },
    paragraph: {
      group: "block",
      content: "inline*",
      attrs: { textAlign: { default: null }, docStyle: { default: null } },
      parseDOM: [{ tag: "p", getAttrs: (dom) => ({ textAlign: alignOf(dom), docStyle: docStyleOf(dom) }) }],
      toDOM: (node) => ["p", paragraphAttrs(node), 0],
    },
    heading: {
      group: "block",
      content: "inline*",
      defining: true,
      attrs: { level: { default: 1 }, textAlign: { default: null } },
      parseDOM: [1, 2, 3, 4, 5, 6].map((level) => ({
        tag: `h${level}`,
        getAttrs: (dom) => ({ level, textAlign: alignOf(dom) }),
      })),
      toDOM: (node) => [`h${node.attrs.level}`, paragraphAttrs(node), 0],
    },
    blockquote: {
      group: "block",
      content: "block+",
      defining: true,
      parseDOM: [{ tag: "blockquote" }],
      toDOM: () => ["blockquote", 0],
    },
    callout: {
      group: "block",
      content: "block+",
      defining: true,
      attrs: { type: { default: "info" } },
      parseDOM: [
        {
          tag: "div[data-callout]",
          getAttrs: (dom) => ({ type: classToken(dom.getAttribute("data-callout-type")) || "info" }),
        },
      ],
      toDOM: (node) => ["div", { "data-callout-type": node.attrs.type, "data-callout": "true" }, 0],
    },
    codeBlock: {
      group: "block",
      content: "text*",
      marks: "",
      code: true,
      defining: true,
      parseDOM: [{ tag: "pre", preserveWhitespace: "full" }],
      toDOM: () => ["pre", ["code", 0]],
    },
    horizontalRule: {
      group: "block",
      parseDOM: [{ tag: "hr" }],
      toDOM: () => ["hr"],
    },
    // Task lists come before plain lists: both are "ul".
    taskList: {
      group: "block",
      content: "taskItem+",
      parseDOM: [{ tag: 'ul[data-type="taskList"]', priority: 60 }],
      toDOM: () => [
        "ul",
        {
          class: "not-prose",
          style: "list-style: none; padding: 0; margin: 0.75rem 0;",
          "data-type": "taskList",
        },
        0,
      ],
    },
    taskItem: {
      content: "paragraph block*",
      defining: true,
      attrs: { checked: { default: false } },
      parseDOM: [
        {
          tag: 'li[data-type="taskItem"]',
          priority: 60,
          getAttrs: (dom) => ({ checked: dom.getAttribute("data-checked") === "true" }),
          // The checkbox and its label are the item's chrome, not its text.
          contentElement: (dom) => dom.querySelector(":scope > div") || dom,
        },
      ],
      toDOM: (node) => [
        "li",
        {
          style: "display: flex; align-items: flex-start; gap: 0.5rem; margin: 0.25rem 0; line-height: 1.6;",
          "data-checked": node.attrs.checked ? "true" : "false",
          "data-type": "taskItem",
        },
        ["label", ["input", node.attrs.checked ? { type: "checkbox", checked: "checked" } : { type: "checkbox" }], ["span"]],
        ["div", 0],
      ],
    },
    bulletList: {
      group: "block",
      content: "listItem+",
      parseDOM: [{ tag: "ul" }],
      toDOM: () => ["ul", 0],
    },
    orderedList: {
      group: "block",
      content: "listItem+",
      attrs: { start: { default: 1 } },
      parseDOM: [{ tag: "ol", getAttrs: (dom) => ({ start: Number(dom.getAttribute("start")) || 1 }) }],
      toDOM: (node) => (node.attrs.start === 1 ? ["ol", 0] : ["ol", { start: String(node.attrs.start) }, 0]),
    },
    listItem: {
      content: "paragraph block*",
      defining: true,
      parseDOM: [{ tag: "li" }],
      toDOM: () => ["li", 0],
    },
    table: {
      group: "block",
      content: "tableRow+",
      tableRole: "table",
      isolating: true,
      parseDOM: [{ tag: "table" }],
      toDOM: () => ["table", { style: "table-layout: fixed;" }, 0],
    },
    tableRow: {
      content: "(tableCell | tableHeader)+",
      tableRole: "row",
      parseDOM: [{ tag: "tr" }],
      toDOM: () => ["tr", 0],
    },
    tableCell: cellSpec("td"),
    tableHeader: cellSpec("th"),
    image: {
      group: "block",
      attrs: { src: { default: "" }, alt: { default: null }, title: { default: null } },
      parseDOM: [
        {
          tag: "img[src]",
          getAttrs: (dom) => {
            const src = dom.getAttribute("src") || "";
            if (!/^(https?:|data:image\/(png|jpeg|gif|webp);)/i.test(src.trim())) return false;
            return { src: src.trim(), alt: dom.getAttribute("alt"), title: dom.getAttribute("title") };
          },
        },
      ],
      toDOM: (node) => {
        const attrs = { src: node.attrs.src };
        if (node.attrs.alt) attrs.alt = node.attrs.alt;
        if (node.attrs.title) attrs.title = node.attrs.title;
        return ["img", attrs];
      },
    },
    text: { group: "inline" },
    hardBreak: {
      group: "inline",
      inline: true,
      selectable: false,
      parseDOM: [{ tag: "br" }],
      toDOM: () => ["br"],
    },
  },
  // Outermost first: a link holds the coloured span, which holds the
  // underline, strike, bold and italic marks, italic innermost.
  marks: {
    link: {
      attrs: { href: {} },
      inclusive: false,
      parseDOM: [
        {
          tag: "a[href]",
          getAttrs: (dom) => {
            const href = safeHref(dom.getAttribute("href"));
            return href === null ? false : { href };
          },
        },
      ],
      toDOM: (mark) => [
        "a",
        { class: "cursor-pointer", target: "_blank", rel: "noopener noreferrer", href: mark.attrs.href },
        0,
      ],
    },
    textStyle: {
      attrs: { textColor: { default: null }, highlight: { default: null }, fontSize: { default: null } },
      parseDOM: [
        {
          tag: "span",
          getAttrs: (dom) => {
            const attrs = {
              textColor: classToken(dom.getAttribute("data-text-color")),
              highlight: classToken(dom.getAttribute("data-highlight-color")),
              fontSize: sizeToken(dom.getAttribute("data-font-size")),
            };
            return attrs.textColor || attrs.highlight || attrs.fontSize ? attrs : false;
          },
        },
      ],
      toDOM: (mark) => {
        const { textColor, highlight, fontSize } = mark.attrs;
        const attrs = {};
        if (textColor) attrs["data-text-color"] = textColor;
        if (highlight) attrs["data-highlight-color"] = highlight;
        if (fontSize) attrs["data-font-size"] = fontSize;
        const classes = [textColor, highlight].filter(Boolean).join(" ");
        if (classes) attrs.class = classes;
        if (fontSize) attrs.style = `font-size: ${fontSize}`;
        return ["span", attrs, 0];
      },
    },
    underline: { parseDOM: [{ tag: "u" }], toDOM: () => ["u", 0] },
    strike: { parseDOM: [{ tag: "s" }, { tag: "del" }, { tag: "strike" }], toDOM: () => ["s", 0] },
    bold: {
      parseDOM: [
        { tag: "strong" },
        { tag: "b", getAttrs: (dom) => dom.style.fontWeight !== "normal" && null },
      ],
      toDOM: () => ["strong", 0],
    },
    italic: { parseDOM: [{ tag: "em" }, { tag: "i" }], toDOM: () => ["em", 0] },
    code: { excludes: "_", parseDOM: [{ tag: "code" }], toDOM: () => ["code", 0] },
  },
});
