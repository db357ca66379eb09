#!/usr/bin/env python3
"""Turns a Qt Linguist .ts file into a C++ table that the Win32 window
compiles in, so that the Windows program speaks the same English as the Qt
window without Qt's tools: one {context, source, translation} row per
finished message, the texts as UTF-8 string literals.

    ts_table.py IN.ts OUT.inc
"""
import sys
import xml.etree.ElementTree as ET


def literal(text):
    out = ['"']
    for ch in text:
        if ch in '\\"':
            out.append('\\' + ch)
        elif ch == '\n':
            out.append('\\n')
        elif ord(ch) < 0x20:
            out.append('\\%03o' % ord(ch))
        else:
            # UTF-8, as the program's own sources write their texts.
            out.append(ch)
    out.append('"')
    return ''.join(out)


def main():
    source, target = sys.argv[1], sys.argv[2]
    rows = []
    for context in ET.parse(source).getroot().iter('context'):
        name = context.findtext('name', '')
        for message in context.iter('message'):
            translation = message.find('translation')
            if translation is None or translation.get('type') in ('unfinished', 'vanished', 'obsolete'):
                continue
            rows.append('{%s, %s, %s},' % (literal(name), literal(message.findtext('source', '')),
                                           literal(translation.text or '')))
    text = '// Made by platform/win32/ts_table.py from %s; do not edit.\n%s\n' % (
        source.replace('\\', '/').split('/')[-1], '\n'.join(rows))
    with open(target, 'w', encoding='utf-8', newline='\n') as out:
        out.write(text)


if __name__ == '__main__':
    main()
