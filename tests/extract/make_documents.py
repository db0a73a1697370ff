#!/usr/bin/python3
"""Makes the documents of extract/extract_file_test.cpp in this folder, byte for byte the same on
every run.

Run with Debian's python (python3-reportlab, python3-pil, img2pdf) and pdftoppm (poppler-utils):
    /usr/bin/python3 tests/extract/make_documents.py [output folder]
The documents are committed, so the tests never need python; run this after changing it and
commit the results. The tests rely on the figures printed here (amounts, dates, positions).

Text documents (a text layer on every page):
  two_accounts.pdf       two accounts, one per page, each tying out through its running balance
  two_periods.pdf        one account printing two statement periods on one page
  invoice.pdf            an invoice with line items, subtotal, tax and total
  tie_out_signs.pdf      one Amount column, no running balance: only the tie-out settles signs
Scanned documents (image-only pages, 200 dpi, as a scanner delivers them):
  scanned_statement.pdf  a statement with Debit and Credit columns and no running balance
  scanned_two_pages.pdf  two such pages
  mixed_statement.pdf    a text page, a scanned page, a text page
  statement_scan.{png,jpg,bmp,webp}  the top of the scanned statement page as image files
Bad input:
  really_jpeg.png        JPEG bytes in a file named .png
  really_png.jpg         PNG bytes in a file named .jpg
  empty.pdf, empty.png   empty files
  not_a_pdf.pdf          an HTML page named .pdf
"""

import io
import os
import re
import subprocess
import sys
import tempfile

import img2pdf
from PIL import Image
from reportlab.lib.pagesizes import letter
from reportlab.pdfgen import canvas

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
PAGE_W, PAGE_H = letter
SCAN_DPI = 200

# Left edges of the text columns and right edges of the amount columns, in points.
DATE_X, DESCRIPTION_X, DEBIT_RIGHT, CREDIT_RIGHT, BALANCE_RIGHT = 60, 140, 400, 480, 560


def new_canvas(name):
    # invariant=1 fixes the creation date and document id, so output depends only on the input.
    return canvas.Canvas(os.path.join(OUT, name), pagesize=letter, invariant=1, pageCompression=1)


def money(cents):
    return f"{cents // 100:,}.{cents % 100:02d}"


def bank_header(c, account, period):
    c.setFont("Helvetica-Bold", 16)
    c.drawString(DATE_X, 730, "Harbourline Savings Bank")
    c.setFont("Helvetica", 10)
    c.drawString(DATE_X, 710, f"Account number {account}")
    c.drawString(DATE_X, 696, f"Statement period {period}")


def footer(c, number, pages):
    # Rows of a page end with its footer, so a page's last line is never read as the wrapped
    # description of the transaction above it.
    c.setFont("Helvetica", 8)
    c.drawString(DATE_X, 40, f"Page {number} of {pages}")


def balance_table(c, y, opening, rows, closing_date):
    """Date | Description | Debit | Credit | Balance from `y` down; rows are
    (date, description, signed cents). Returns the y below the closing line."""
    c.setFont("Helvetica", 10)
    c.drawString(DESCRIPTION_X, y, "Opening balance")
    c.drawRightString(BALANCE_RIGHT, y, money(opening))
    y -= 20
    c.setFont("Helvetica-Bold", 10)
    c.drawString(DATE_X, y, "Date")
    c.drawString(DESCRIPTION_X, y, "Description")
    c.drawRightString(DEBIT_RIGHT, y, "Debit")
    c.drawRightString(CREDIT_RIGHT, y, "Credit")
    c.drawRightString(BALANCE_RIGHT, y, "Balance")
    c.setFont("Helvetica", 10)
    balance = opening
    for date, description, cents in rows:
        y -= 16
        balance += cents
        c.drawString(DATE_X, y, date)
        c.drawString(DESCRIPTION_X, y, description)
        c.drawRightString(DEBIT_RIGHT if cents < 0 else CREDIT_RIGHT, y, money(abs(cents)))
        c.drawRightString(BALANCE_RIGHT, y, money(balance))
    y -= 20
    c.drawString(DATE_X, y, closing_date)
    c.drawString(DESCRIPTION_X, y, "Closing balance")
    c.drawRightString(BALANCE_RIGHT, y, money(balance))
    return y - 20


def two_accounts():
    """Account 11112222 on page 1 (opening 1,000.00, closing 1,150.00) and account 33334444 on
    page 2 (opening 500.00, closing 420.00). The table rows of page 2 lie between 470 and 640
    points from the bottom (the tests mask them)."""
    c = new_canvas("two_accounts.pdf")
    bank_header(c, "11112222", "03/01/2024 to 03/31/2024")
    balance_table(c, 660, 100000, [("03/05/2024", "GROCERY MARKET", -4000),
                                   ("03/15/2024", "SALARY NORTHGATE", 25000),
                                   ("03/20/2024", "ELECTRIC COMPANY", -6000)], "03/31/2024")
    footer(c, 1, 2)
    c.showPage()
    bank_header(c, "33334444", "03/01/2024 to 03/31/2024")
    balance_table(c, 620, 50000, [("03/07/2024", "BOOK STORE", -2000),
                                  ("03/21/2024", "COFFEE HOUSE", -6000)], "03/31/2024")
    footer(c, 2, 2)
    c.showPage()
    c.save()


def two_periods():
    """Account 55556666: February (opening 200.00, closing 260.00) then March (opening 260.00,
    closing 230.00) on one page."""
    c = new_canvas("two_periods.pdf")
    bank_header(c, "55556666", "02/01/2024 to 03/31/2024")
    y = balance_table(c, 660, 20000, [("02/10/2024", "REFUND ONLINE SHOP", 8000),
                                      ("02/20/2024", "BOOK STORE", -2000)], "02/29/2024")
    balance_table(c, y - 10, 26000, [("03/05/2024", "COFFEE HOUSE", -3000)], "03/31/2024")
    footer(c, 1, 1)
    c.showPage()
    c.save()


def invoice():
    """Invoice INV-2041 of 03/14/2024: two items (2 x 10.00, 1 x 15.50), subtotal 35.50,
    sales tax 2.84, total 38.34."""
    c = new_canvas("invoice.pdf")
    c.setFont("Helvetica-Bold", 16)
    c.drawString(60, 730, "Quayside Joinery")
    c.setFont("Helvetica", 10)
    c.drawString(60, 710, "Invoice INV-2041")
    c.drawString(60, 696, "Invoice date 03/14/2024")
    c.drawString(60, 670, "Bill to: Eleanor Whitcombe, 27 Linden Terrace, Port Ellery")
    c.setFont("Helvetica-Bold", 10)
    y = 630
    for x, text, right in ((60, "Description", False), (330, "Qty", True),
                           (430, "Unit price", True), (540, "Amount", True)):
        (c.drawRightString if right else c.drawString)(x, y, text)
    c.setFont("Helvetica", 10)
    for description, qty, unit in (("Oak shelf bracket", 2, 1000), ("Brass hinge set", 1, 1550)):
        y -= 16
        c.drawString(60, y, description)
        c.drawRightString(330, y, str(qty))
        c.drawRightString(430, y, money(unit))
        c.drawRightString(540, y, money(qty * unit))
    for label, cents in (("Subtotal", 3550), ("Sales tax 8%", 284), ("Total due", 3834)):
        y -= 20
        c.drawString(330, y, label)
        c.drawRightString(540, y, money(cents))
    c.showPage()
    c.save()


def tie_out_signs():
    """Account 77778888, opening 1,000.00, closing 1,120.00, one Amount column without signs:
    03/02/2024 PAYROLL DEPOSIT 200.00 (money in), 03/08/2024 GROCERY MARKET 50.00 and
    03/12/2024 BUS PASS 30.00 (money out). No running balance."""
    c = new_canvas("tie_out_signs.pdf")
    bank_header(c, "77778888", "03/01/2024 to 03/31/2024")
    c.setFont("Helvetica", 10)
    c.drawString(DESCRIPTION_X, 660, "Opening balance")
    c.drawRightString(BALANCE_RIGHT, 660, "1,000.00")
    c.setFont("Helvetica-Bold", 10)
    c.drawString(DATE_X, 640, "Date")
    c.drawString(DESCRIPTION_X, 640, "Description")
    c.drawRightString(BALANCE_RIGHT, 640, "Amount")
    c.setFont("Helvetica", 10)
    y = 640
    for date, description, amount in (("03/02/2024", "PAYROLL DEPOSIT", "200.00"),
                                      ("03/08/2024", "GROCERY MARKET", "50.00"),
                                      ("03/12/2024", "BUS PASS", "30.00")):
        y -= 16
        c.drawString(DATE_X, y, date)
        c.drawString(DESCRIPTION_X, y, description)
        c.drawRightString(BALANCE_RIGHT, y, amount)
    c.drawString(DESCRIPTION_X, y - 20, "Closing balance")
    c.drawRightString(BALANCE_RIGHT, y - 20, "1,120.00")
    footer(c, 1, 1)
    c.showPage()
    c.save()


# The scanned statement: Debit and Credit columns, no running balance. Opening 1,000.00,
# closing 950.00; 03/04/2024 GROCERY STORE 100.00 debit, 03/09/2024 SALARY PAYMENT 100.00
# credit, 03/15/2024 ELECTRIC UTILITY 50.00 debit.
SCAN_ROWS = [("03/04/2024", "GROCERY STORE", -10000), ("03/09/2024", "SALARY PAYMENT", 10000),
             ("03/15/2024", "ELECTRIC UTILITY", -5000)]
SCAN_DEBIT_RIGHT, SCAN_CREDIT_RIGHT = 420, 540


def draw_scanned_statement(c):
    c.setFont("Helvetica-Bold", 18)
    c.drawString(72, 700, "Harbourline Savings Bank")
    c.setFont("Helvetica", 12)
    c.drawString(72, 676, "Account number 99990000")
    c.drawString(72, 658, "Statement period 03/01/2024 to 03/31/2024")
    c.drawString(160, 620, "Opening balance")
    c.drawRightString(SCAN_CREDIT_RIGHT, 620, "1,000.00")
    c.setFont("Helvetica-Bold", 12)
    c.drawString(72, 590, "Date")
    c.drawString(160, 590, "Description")
    c.drawRightString(SCAN_DEBIT_RIGHT, 590, "Debit")
    c.drawRightString(SCAN_CREDIT_RIGHT, 590, "Credit")
    c.setFont("Helvetica", 12)
    y = 590
    for date, description, cents in SCAN_ROWS:
        y -= 26
        c.drawString(72, y, date)
        c.drawString(160, y, description)
        c.drawRightString(SCAN_DEBIT_RIGHT if cents < 0 else SCAN_CREDIT_RIGHT, y,
                          money(abs(cents)))
    c.drawString(160, y - 30, "Closing balance")
    c.drawRightString(SCAN_CREDIT_RIGHT, y - 30, "950.00")


def draw_text_page(c, lines):
    c.setFont("Helvetica", 10)
    y = 730
    for line in lines:
        if isinstance(line, tuple):
            for x, text, right in line:
                (c.drawRightString if right else c.drawString)(x, y, text)
        else:
            c.drawString(DATE_X, y, line)
        y -= 16


def render(draw):
    """The page that `draw` makes, as a scanner's 200 dpi grey image."""
    with tempfile.TemporaryDirectory() as folder:
        pdf = os.path.join(folder, "page.pdf")
        c = canvas.Canvas(pdf, pagesize=letter, invariant=1)
        draw(c)
        c.showPage()
        c.save()
        subprocess.run(["pdftoppm", "-r", str(SCAN_DPI), "-gray", "-png", "-singlefile", pdf,
                        os.path.join(folder, "page")], check=True)
        return Image.open(os.path.join(folder, "page.png")).convert("L")


def png_bytes(image):
    buffer = io.BytesIO()
    image.save(buffer, format="PNG", optimize=True)
    return buffer.getvalue()


def image_pdf(name, images):
    layout = img2pdf.get_fixed_dpi_layout_fun((SCAN_DPI, SCAN_DPI))
    pdf = img2pdf.convert([png_bytes(image) for image in images], nodate=True, layout_fun=layout)
    # img2pdf draws a random document id; a fixed one of the same length keeps the offsets.
    pdf = re.sub(rb"/ID \[<[0-9a-f]{32}><[0-9a-f]{32}>\]",
                 b"/ID [<" + b"0" * 32 + b"><" + b"0" * 32 + b">]", pdf)
    with open(os.path.join(OUT, name), "wb") as out:
        out.write(pdf)


def scanned(page):
    image_pdf("scanned_statement.pdf", [page])
    image_pdf("scanned_two_pages.pdf", [page, page])


def mixed(page):
    """Page 1: text, account 12121212, opening 1,000.00 and 03/02/2024 TEXT PAGE ONE 10.00 debit,
    balance 990.00; page 2: the scanned page (the tests have the engine read a row that takes
    the balance to 970.00 from it); page 3: text, 03/28/2024 TEXT PAGE THREE 5.00 credit,
    balance 975.00, and the closing balance 975.00."""
    c = new_canvas("mixed_statement.pdf")
    draw_text_page(c, ["Harbourline Savings Bank", "Account number 12121212",
                       "Statement period 03/01/2024 to 03/31/2024",
                       ((DESCRIPTION_X, "Opening balance", False),
                        (BALANCE_RIGHT, "1,000.00", True)),
                       ((DATE_X, "Date", False), (DESCRIPTION_X, "Description", False),
                        (DEBIT_RIGHT, "Debit", True), (CREDIT_RIGHT, "Credit", True),
                        (BALANCE_RIGHT, "Balance", True)),
                       ((DATE_X, "03/02/2024", False), (DESCRIPTION_X, "TEXT PAGE ONE", False),
                        (DEBIT_RIGHT, "10.00", True), (BALANCE_RIGHT, "990.00", True))])
    footer(c, 1, 3)
    c.showPage()
    c.drawImage(image_reader(page), 0, 0, width=PAGE_W, height=PAGE_H)
    c.showPage()
    draw_text_page(c, ["Harbourline Savings Bank", "Account number 12121212",
                       ((DATE_X, "03/28/2024", False), (DESCRIPTION_X, "TEXT PAGE THREE", False),
                        (CREDIT_RIGHT, "5.00", True), (BALANCE_RIGHT, "975.00", True)),
                       ((DESCRIPTION_X, "Closing balance", False),
                        (BALANCE_RIGHT, "975.00", True))])
    footer(c, 3, 3)
    c.showPage()
    c.save()


def image_reader(image):
    from reportlab.lib.utils import ImageReader
    return ImageReader(io.BytesIO(png_bytes(image)))


def image_files(page):
    """The top 1100 pixels of the scanned page (header, table and balances), in four formats."""
    top = page.crop((0, 0, page.width, 1100))
    top.save(os.path.join(OUT, "statement_scan.png"), optimize=True)
    top.convert("RGB").save(os.path.join(OUT, "statement_scan.jpg"), quality=85)
    # One bit per pixel keeps the file small, as fax-like scans are.
    top.point(lambda v: 255 if v > 160 else 0).convert("1").save(
        os.path.join(OUT, "statement_scan.bmp"))
    top.save(os.path.join(OUT, "statement_scan.webp"), lossless=True, quality=100, method=6)


def bad_input():
    small = Image.new("RGB", (40, 30), (200, 220, 240))
    buffer = io.BytesIO()
    small.save(buffer, format="JPEG", quality=90)
    with open(os.path.join(OUT, "really_jpeg.png"), "wb") as out:
        out.write(buffer.getvalue())
    with open(os.path.join(OUT, "really_png.jpg"), "wb") as out:
        out.write(png_bytes(small))
    for name in ("empty.pdf", "empty.png"):
        open(os.path.join(OUT, name), "wb").close()
    with open(os.path.join(OUT, "not_a_pdf.pdf"), "wb") as out:
        out.write(b"<!DOCTYPE html>\n<html><head><title>Statement</title></head>"
                  b"<body><p>Your statement is ready.</p></body></html>\n")


def main():
    os.makedirs(OUT, exist_ok=True)
    two_accounts()
    two_periods()
    invoice()
    tie_out_signs()
    page = render(draw_scanned_statement)
    scanned(page)
    mixed(page)
    image_files(page)
    bad_input()
    top = PAGE_H * SCAN_DPI / 72
    print(f"scanned page {page.width} x {page.height} px; 'Debit' right edge at "
          f"{SCAN_DEBIT_RIGHT * SCAN_DPI / 72:.0f} px, 'Credit' right edge at "
          f"{SCAN_CREDIT_RIGHT * SCAN_DPI / 72:.0f} px; first row baseline "
          f"{top - (590 - 26) * SCAN_DPI / 72:.0f} px from the top")


if __name__ == "__main__":
    main()
