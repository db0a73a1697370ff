#!/usr/bin/python3
"""Writes a text statement of any number of pages, drawn like tests/documents/statement_50_pages.pdf
(40 transactions a page), for the extraction benchmark and for comparing outputs across sizes.

    /usr/bin/python3 bench/make_statement.py PAGES OUTPUT.pdf
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "documents"))
import make_pdfs  # noqa: E402


def main():
    pages, output = int(sys.argv[1]), sys.argv[2]
    make_pdfs.OUT = os.path.dirname(os.path.abspath(output))
    c = make_pdfs.new_canvas(os.path.basename(output))
    make_pdfs.draw_statement(c, make_pdfs.statement_rows(pages * 40, 5), rows_per_page=40,
                             opening_cents=500000)
    c.save()


if __name__ == "__main__":
    main()
