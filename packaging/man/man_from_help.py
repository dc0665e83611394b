#!/usr/bin/env python3
"""Writes a program's manual page from its --help, so that the two cannot drift.

  man_from_help.py --program PATH --name NAME --source TEXT --date DATE
                   [--extra FILE] [--subcommands] --output FILE

The help is read in the shape every program here writes it:

  usage: NAME ...              SYNOPSIS (with the indented lines after it)
         NAME ...
  Text.                        DESCRIPTION, up to the first list

    --option ARG   what it     a list: two spaces in, the term, two spaces or
                   does        more, the text; deeper lines carry on the text.
                               The first list of options becomes OPTIONS.
  Heading: text                "Heading:" (up to three words, an optional
                               parenthesis) opens a section of that name.

Every other paragraph stays in the section before it. With --subcommands
each item of the help's "Commands:" list is a command of its own, whose
"PROGRAM COMMAND --help" (in the same shape) goes below its item on the
page: its usage, its text and its options. The extra file holds
roff for what a help text does not say: its NAME section replaces the
generated one, a section of a name the help has already gets its text
appended there, any other is added at the end in its order.
"""
import argparse
import re
import subprocess
import sys

HEADING = re.compile(r"^([A-Z][a-z]*(?: [a-z]+){0,2})(?: (\([^)]*\)))?:(?:\s+(.*))?$", re.DOTALL)
OPTION_TOKEN = re.compile(r"(?<![\w\\-])(--?[A-Za-z][\w-]*)")


def roff_text(text):
    """Plain text as roff: backslashes kept, options' hyphens as minus signs."""
    text = text.replace("\\", "\\e")
    text = OPTION_TOKEN.sub(lambda m: m.group(1).replace("-", "\\-"), text)
    return text


def roff_lines(text):
    """Text as roff lines, none of which the formatter could take for a request."""
    out = []
    for line in text.split("\n"):
        line = roff_text(line)
        if line.startswith((".", "'")):
            line = "\\&" + line
        out.append(line)
    return out


def sentence(text):
    """A heading's parenthesis as a sentence of its own: "(comma-separated
    ...)" becomes "Comma-separated ..."."""
    if text.startswith("(") and text.endswith(")"):
        text = text[1:-1]
        return text[:1].upper() + text[1:]
    return text


def split_item(line, item_indent):
    """A list line: (term, text); the term is empty for a line that carries on."""
    indent = len(line) - len(line.lstrip(" "))
    body = line.strip()
    if indent > item_indent:
        return "", body
    gap = re.search(r" {2,}", body)
    if gap is None:
        return body, ""
    return body[: gap.start()], body[gap.end():]


def paragraphs(help_text):
    """Blocks of lines between blank lines."""
    block = []
    for line in help_text.rstrip("\n").split("\n"):
        if line.strip():
            block.append(line.rstrip())
        elif block:
            yield block
            block = []
    if block:
        yield block


def entries_of(lines):
    """A paragraph's lines as [('text', str) | ('item', term, text)]: runs of
    lines at the margin are text, indented lines a list."""
    entries = []
    text = []
    item_indent = None
    for line in lines:
        if not line.startswith(" "):
            text.append(line)
            item_indent = None
            continue
        if text:
            entries.append(("text", "\n".join(text)))
            text = []
        if item_indent is None:
            item_indent = len(line) - len(line.lstrip(" "))
        term, rest = split_item(line, item_indent)
        if term:
            entries.append(("item", term, rest))
        elif entries and entries[-1][0] == "item":
            entries[-1] = ("item", entries[-1][1], (entries[-1][2] + " " + rest).strip())
        else:
            entries.append(("text", rest))
    if text:
        entries.append(("text", "\n".join(text)))
    return entries


def parse(help_text):
    """(synopsis lines, [(section, entries)])."""
    synopsis = []
    sections = [("DESCRIPTION", [])]
    have_options = False
    for number, block in enumerate(paragraphs(help_text)):
        lines = list(block)
        if number == 0:
            while lines and (lines[0].lower().startswith("usage:") or (synopsis and lines[0].startswith(" "))):
                usage = lines.pop(0)
                synopsis.append(usage.split(":", 1)[1].strip() if usage.lower().startswith("usage:") else usage.strip())
        entries = entries_of(lines)
        if not entries:
            continue
        heading = None
        if number > 0 and entries[0][0] == "text":
            heading = HEADING.match(" ".join(entries[0][1].split("\n")))
        first_item = next((entry for entry in entries if entry[0] == "item"), None)
        options = first_item is not None and first_item[1].startswith("-")
        if heading:
            title, aside, rest = heading.groups()
            sections.append((title.upper(), []))
            lead = " ".join(sentence(part) for part in (aside, rest) if part)
            entries = ([("text", lead)] if lead else []) + entries[1:]
        elif options and not have_options:
            sections.append(("OPTIONS", []))
        have_options = have_options or options
        sections[-1][1].extend(entries)
    return synopsis, sections


def parse_extra(path):
    """[(section, [roff lines])] of the extra file."""
    sections = []
    if not path:
        return sections
    with open(path, encoding="utf-8") as extra:
        for line in extra.read().split("\n"):
            match = re.match(r'^\.SH\s+"?([^"]*)"?\s*$', line)
            if match:
                sections.append((match.group(1), []))
            elif sections:
                sections[-1][1].append(line)
    for _, lines in sections:
        while lines and not lines[-1].strip():
            lines.pop()
    return sections


def render_usage(usage):
    """A usage line: the program or command in bold, then its arguments."""
    words = usage.split(" ", 1)
    out = [".B " + roff_text(words[0])]
    if len(words) > 1:
        out.extend(roff_lines(words[1]))
    return out


def render_entry(entry):
    """A paragraph of a help, or one of its options with its term in bold."""
    if entry[0] == "text":
        return [".PP"] + roff_lines(entry[1])
    return [".TP", "\\fB%s\\fR" % roff_text(entry[1])] + (roff_lines(entry[2]) if entry[2] else [])


def render_command(name, command):
    """A subcommand's own help, below its item: its usage in bold, then its
    paragraphs and options, indented."""
    synopsis, sections = command
    out = [".RS"]
    for usage in synopsis:
        out.append(".PP")
        out.extend(render_usage(usage))
    for _, entries in sections:
        for entry in entries:
            out.extend(render_entry(entry))
    out.append(".RE")
    return out


def render(name, source, date, synopsis, sections, extra, commands=None):
    out = ['.\\" Made from "%s --help" by man_from_help.py; edit the help text instead.' % name,
           '.TH %s 1 "%s" "%s" "User Commands"' % (name.upper(), date, source)]
    extra_by_name = dict(extra)
    out.append(".SH NAME")
    out.extend(extra_by_name.get("NAME", ["%s \\- manual page for %s" % (name, name)]))
    out.append(".SH SYNOPSIS")
    for number, usage in enumerate(synopsis):
        if number:
            out.append(".br")
        out.extend(render_usage(usage))
    for title, entries in sections:
        if not entries and title not in extra_by_name:
            continue
        out.append('.SH "%s"' % title if " " in title else ".SH " + title)
        for entry in entries:
            out.extend(render_entry(entry))
            if title == "COMMANDS" and entry[0] != "text":
                command = (commands or {}).get(entry[1].split(" ")[0])
                if command:
                    out.extend(render_command(name, command))
        if title in extra_by_name:
            out.append(".PP")
            out.extend(extra_by_name[title])
    shown = {title for title, _ in sections} | {"NAME"}
    for title, lines in extra:
        if title in shown:
            continue
        out.append('.SH "%s"' % title if " " in title else ".SH " + title)
        out.extend(lines)
    return "\n".join(out) + "\n"


def help_of(command):
    """The --help of `command` (a program and its arguments), or None, said."""
    result = subprocess.run(command + ["--help"], capture_output=True, check=False)
    if result.returncode != 0 or not result.stdout:
        sys.stderr.write("man_from_help.py: %s --help failed (%d): %s\n"
                         % (" ".join(command), result.returncode, result.stderr.decode(errors="replace")))
        return None
    return result.stdout.decode("utf-8")


def main():
    arguments = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    arguments.add_argument("--program", required=True)
    arguments.add_argument("--name", required=True)
    arguments.add_argument("--source", required=True)
    arguments.add_argument("--date", required=True)
    arguments.add_argument("--extra")
    arguments.add_argument("--subcommands", action="store_true")
    arguments.add_argument("--output", required=True)
    options = arguments.parse_args()
    text = help_of([options.program])
    if text is None:
        return 1
    synopsis, sections = parse(text)
    if not synopsis:
        sys.stderr.write("man_from_help.py: %s --help has no usage line\n" % options.program)
        return 1
    commands = {}
    if options.subcommands:
        for title, entries in sections:
            if title != "COMMANDS":
                continue
            for entry in entries:
                if entry[0] != "item":
                    continue
                command = entry[1].split(" ")[0]
                command_text = help_of([options.program, command])
                if command_text is None:
                    return 1
                commands[command] = parse(command_text)
                if not commands[command][0]:
                    sys.stderr.write("man_from_help.py: %s %s --help has no usage line\n" % (options.program, command))
                    return 1
    page = render(options.name, options.source, options.date, synopsis, sections, parse_extra(options.extra),
                  commands)
    with open(options.output, "w", encoding="utf-8") as output:
        output.write(page)
    return 0


if __name__ == "__main__":
    sys.exit(main())
