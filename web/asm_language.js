// The highlighting of tabasm's sources: comments, labels, directives, the
// processor's mnemonics (from its instruction table, given by the module),
// numbers in the assembler's forms and strings.
import { StreamLanguage, HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { tags } from '@lezer/highlight';

export function asmLanguage(mnemonics) {
  const known = new Set(mnemonics.map((m) => m.toLowerCase()));
  return StreamLanguage.define({
    name: 'tabasm',
    startState: () => ({ lineStart: true }),
    token(stream, state) {
      if (stream.sol()) state.lineStart = true;
      if (stream.eatSpace()) {
        state.lineStart = false;
        return null;
      }
      if (stream.peek() === ';') {
        stream.skipToEnd();
        return 'comment';
      }
      const atStart = state.lineStart;
      state.lineStart = false;
      if (stream.match(/^"(?:[^"\\]|\\.)*"?/)) return 'string';
      if (stream.match(/^'(?:[^'\\]|\\.[0-9a-fA-Fx]*)'/)) return 'number';
      if (stream.match(/^(?:\$[0-9a-fA-F]+|0x[0-9a-fA-F]+|%[01]+|[0-9][0-9a-fA-F]*[hH]\b|[0-9]+)/)) {
        return 'number';
      }
      const word = stream.match(/^\.?[A-Za-z_][A-Za-z0-9_.]*/);
      if (word) {
        const text = word[0];
        if (stream.peek() === ':') {
          stream.next();
          return 'labelName';
        }
        if (atStart && !text.startsWith('.')) return 'labelName';
        if (text.startsWith('.')) return 'keyword';
        if (known.has(text.toLowerCase())) return 'operatorKeyword';
        return 'variableName';
      }
      stream.next();
      return null;
    },
    languageData: { commentTokens: { line: ';' } },
  });
}

export const asmHighlight = syntaxHighlighting(
  HighlightStyle.define([
    { tag: tags.comment, color: '#6a737d', fontStyle: 'italic' },
    { tag: tags.labelName, color: '#6f42c1', fontWeight: 'bold' },
    { tag: tags.keyword, color: '#d73a49' },
    { tag: tags.operatorKeyword, color: '#005cc5', fontWeight: 'bold' },
    { tag: tags.number, color: '#b35900' },
    { tag: tags.string, color: '#22863a' },
    { tag: tags.variableName, color: '#24292e' },
  ]),
);
