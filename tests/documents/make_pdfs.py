#!/usr/bin/python3
"""Makes the PDF test documents in this folder, byte for byte the same on every run.

Run with Debian's python (python3-reportlab, img2pdf, python3-pil, fonts-dejavu-core) and qpdf:
    /usr/bin/python3 tests/documents/make_pdfs.py [output folder]
The documents are committed, so the tests never need python; run this after changing it and
commit the results. Positions below are in PDF points from the bottom-left corner unless a
comment says otherwise; the tests rely on them.
"""

import io
import os
import re
import subprocess
import sys

import img2pdf
from PIL import Image, ImageDraw, ImageFont
from reportlab.lib.pagesizes import A4, letter
from reportlab.pdfgen import canvas

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

# Column positions of the statement table: left edges of the text columns, right edges of the
# amount columns (amounts are right-aligned as banks print them).
DATE_X, DESCRIPTION_X, DEBIT_RIGHT, CREDIT_RIGHT, BALANCE_RIGHT = 50, 120, 400, 480, 560


def new_canvas(name, pagesize=letter):
    # invariant=1 fixes the creation date and document id, so output depends only on the input.
    return canvas.Canvas(os.path.join(OUT, name), pagesize=pagesize, invariant=1, pageCompression=1)


def money(cents):
    sign = "-" if cents < 0 else ""
    cents = abs(cents)
    return f"{sign}{cents // 100:,}.{cents % 100:02d}"


def statement_rows(count, seed):
    """Deterministic transactions: (date, description, debit cents, credit cents)."""
    descriptions = ["GROCERY MARKET", "SALARY ACME LTD", "ELECTRIC COMPANY", "COFFEE HOUSE",
                    "TRANSFER TO SAVINGS", "BOOK STORE", "RENT PAYMENT", "REFUND ONLINE SHOP"]
    rows = []
    for i in range(count):
        k = (i * 7 + seed) % len(descriptions)
        amount = ((i * 3931 + seed * 17) % 90000) + 150
        credit = descriptions[k] in ("SALARY ACME LTD", "REFUND ONLINE SHOP")
        day = 1 + (i * 28) // max(count, 1)
        rows.append((f"{day:02d}/01/2026", descriptions[k], 0 if credit else amount,
                     amount if credit else 0))
    return rows


def draw_statement(c, rows, rows_per_page, opening_cents):
    """A statement table over as many pages as the rows need."""
    balance = opening_cents
    pages = [rows[i:i + rows_per_page] for i in range(0, len(rows), rows_per_page)]
    for number, page_rows in enumerate(pages, start=1):
        c.setFont("Helvetica-Bold", 14)
        c.drawString(50, 750, "FIRST EXAMPLE BANK")
        c.setFont("Helvetica", 10)
        c.drawString(50, 732, "Account number 12345678")
        c.drawString(50, 718, "Statement period 01/01/2026 to 31/01/2026")
        y = 690
        if number == 1:
            c.drawString(DESCRIPTION_X, y, "Opening balance")
            c.drawRightString(BALANCE_RIGHT, y, money(opening_cents))
            y -= 20
        c.setFont("Helvetica-Bold", 10)
        c.drawString(DATE_X, y, "Date")
        c.drawString(DESCRIPTION_X, y, "Description")
        c.drawRightString(DEBIT_RIGHT, y, "Debit")
        c.drawRightString(CREDIT_RIGHT, y, "Credit")
        c.drawRightString(BALANCE_RIGHT, y, "Balance")
        c.setFont("Helvetica", 10)
        y -= 18
        for date, description, debit, credit in page_rows:
            balance += credit - debit
            c.drawString(DATE_X, y, date)
            c.drawString(DESCRIPTION_X, y, description)
            if debit:
                c.drawRightString(DEBIT_RIGHT, y, money(debit))
            if credit:
                c.drawRightString(CREDIT_RIGHT, y, money(credit))
            c.drawRightString(BALANCE_RIGHT, y, money(balance))
            y -= 14
        if number == len(pages):
            y -= 6
            c.drawString(DESCRIPTION_X, y, "Closing balance")
            c.drawRightString(BALANCE_RIGHT, y, money(balance))
        c.drawString(50, 40, f"Page {number} of {len(pages)}")
        c.showPage()


def statement_two_pages():
    c = new_canvas("statement_two_pages.pdf")
    draw_statement(c, statement_rows(12, 3), rows_per_page=6, opening_cents=100000)
    c.save()


def statement_50_pages():
    c = new_canvas("statement_50_pages.pdf")
    draw_statement(c, statement_rows(50 * 40, 5), rows_per_page=40, opening_cents=500000)
    c.save()


def page_sizes():
    """An A4 page, a US Letter page and a small page of 101 x 100.3 points, each with a red square
    72 points from the left and 72 points from the top edge, 36 points a side."""
    c = new_canvas("page_sizes.pdf", pagesize=A4)
    for size in (A4, letter, (101, 100.3)):
        c.setPageSize(size)
        width, height = size
        if width > 200:
            c.setFillColorRGB(1, 0, 0)
            c.rect(72, height - 72 - 36, 36, 36, stroke=0, fill=1)
            c.setFillColorRGB(0, 0, 0)
            c.setFont("Helvetica", 12)
            c.drawString(72, height - 200, "Page size check, a line long enough to read")
        c.showPage()
    c.save()


def rotated():
    """A landscape page (media box 792 x 612) turned by 90 degrees clockwise, as portrait scans
    of landscape sheets are stored: it displays 612 wide and 792 tall. The red square sits near
    the unrotated top-left corner, which is shown top-right (x 504..540, y 72..108 from the top
    as displayed). The line of text runs upward on the unrotated page, so it reads left to right
    as displayed, its baseline 100 points below the top and starting 72 points from the left."""
    c = new_canvas("rotated.pdf")
    c.setPageRotation(90)  # reportlab then writes the media box as 792 x 612
    c.setFillColorRGB(1, 0, 0)
    c.rect(72, 504, 36, 36, stroke=0, fill=1)
    c.setFillColorRGB(0, 0, 0)
    c.setFont("Helvetica", 12)
    c.saveState()
    c.translate(100, 72)
    c.rotate(90)
    c.drawString(0, 0, "Rotated words here, read as displayed")
    c.restoreState()
    c.showPage()
    c.save()


def turned_pages():
    """Three pages that all display 612 x 792 with the same picture: a red square at x 504..540,
    y 72..108 from the top, and the line "Turned page, read as displayed" from x 72 with its
    baseline 100 points below the top. Page 1 is turned 180 degrees, page 2 270 degrees (media
    box 792 x 612), page 3 is not turned but shows only its crop box 50..662 x 60..852 of a
    700 x 900 media box. Each draws through the transformation from displayed to page space."""
    c = new_canvas("turned_pages.pdf")
    pages = [
        (180, letter, None, (-1, 0, 0, -1, 612, 792)),
        (270, letter, None, (0, -1, 1, 0, 0, 612)),  # reportlab swaps the media box to 792 x 612
        (0, (700, 900), (50, 60, 662, 852), (1, 0, 0, 1, 50, 60)),
    ]
    for rotation, size, crop, matrix in pages:
        c.setPageSize(size)
        c.setPageRotation(rotation)
        c._cropBox = crop
        c.saveState()
        c.transform(*matrix)
        c.setFillColorRGB(1, 0, 0)
        c.rect(504, 792 - 108, 36, 36, stroke=0, fill=1)
        c.setFillColorRGB(0, 0, 0)
        c.setFont("Helvetica", 12)
        c.drawString(72, 792 - 100, "Turned page, read as displayed")
        c.restoreState()
        # Content outside the crop box is not shown, and its text is not read either.
        if crop:
            c.drawString(5, 5, "Outside the crop box and never shown")
        c.showPage()
    c._cropBox = None
    c.save()


def form():
    """A text field holding "FILLED 4711": its text lives only in the field's appearance."""
    c = new_canvas("form.pdf")
    c.setFont("Helvetica", 12)
    c.drawString(72, 720, "Customer number, as printed on your last statement:")
    c.acroForm.textfield(name="customer", value="FILLED 4711", x=200, y=700, width=200, height=40,
                         fontName="Helvetica", fontSize=24, borderWidth=0,
                         fillColor=None, borderColor=None, textColor=None, forceBorder=False)
    c.showPage()
    c.save()


def scan_image(lines, size=(1275, 1650)):
    """A grey-on-white page image at 150 dots per inch, as a scanner would deliver it."""
    image = Image.new("RGB", size, "white")
    draw = ImageDraw.Draw(image)
    font = ImageFont.truetype(FONT, 28)
    y = 150
    for line in lines:
        draw.text((120, y), line, fill=(30, 30, 30), font=font)
        y += 50
    buffer = io.BytesIO()
    image.save(buffer, format="PNG")
    return buffer.getvalue()


SCAN_LINES = ["FIRST EXAMPLE BANK", "Account number 12345678",
              "Date   Description   Debit   Credit   Balance",
              "02/01/2026  COFFEE HOUSE  4.50    995.50"]


def scanned():
    layout = img2pdf.get_fixed_dpi_layout_fun((150, 150))
    pdf = img2pdf.convert(scan_image(SCAN_LINES), nodate=True, layout_fun=layout)
    # img2pdf draws a random document id; a fixed one of the same length keeps the offsets.
    pdf = re.sub(rb"/ID \[<[0-9a-f]{32}><[0-9a-f]{32}>\]", b"/ID [<" + b"0" * 32 + b"><" + b"0" * 32 + b">]", pdf)
    with open(os.path.join(OUT, "scanned.pdf"), "wb") as out:
        out.write(pdf)


def mixed():
    """Three pages: text, an image-only page, text."""
    c = new_canvas("mixed.pdf")
    c.setFont("Helvetica", 12)
    c.drawString(72, 700, "Page one has a text layer with enough characters to read.")
    c.showPage()
    from reportlab.lib.utils import ImageReader
    c.drawImage(ImageReader(io.BytesIO(scan_image(SCAN_LINES))), 0, 0, width=612, height=792)
    c.showPage()
    c.setFont("Helvetica", 12)
    c.drawString(72, 700, "Page three has a text layer with enough characters as well.")
    c.showPage()
    c.save()


def scan_with_stamp():
    """A scanned page with a line of text printed over it, as scanners stamp their pages, and a
    text page whose small logo image covers little of it."""
    c = new_canvas("scan_with_stamp.pdf")
    from reportlab.lib.utils import ImageReader
    c.drawImage(ImageReader(io.BytesIO(scan_image(SCAN_LINES))), 0, 0, width=612, height=792)
    c.setFont("Helvetica", 8)
    c.drawString(36, 20, "Scanned with Example Scanner Pro on 2026-01-15 10:00")
    c.showPage()
    c.drawImage(ImageReader(io.BytesIO(scan_image(["LOGO"], size=(200, 100)))), 400, 700,
                width=150, height=75)
    c.setFont("Helvetica", 10)
    c.drawString(72, 650, "A short letter page with a logo: its text layer is all there is.")
    c.showPage()
    c.save()


def damaged():
    with open(os.path.join(OUT, "statement_two_pages.pdf"), "rb") as f:
        whole = f.read()
    with open(os.path.join(OUT, "corrupt.pdf"), "wb") as f:
        f.write(b"%PDF-1.4\n" + bytes((i * 37 + 11) % 256 for i in range(2000)))
    # Only the header and the first objects: no page tree, no cross-reference table.
    with open(os.path.join(OUT, "truncated.pdf"), "wb") as f:
        f.write(whole[:400])


def write_by_hand(name, objects):
    """Writes numbered objects (1, 2, ...) as a PDF with a correct cross-reference table."""
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(out)


def unmapped_font():
    """A page of text in a font whose glyph names say nothing about the characters and which has
    no Unicode map: its text layer would read as garbage."""
    content = b"BT /F1 12 Tf 72 700 Td (ABCDEFGHIJ ABCDEFGHIJ ABCDEFGHIJ ABCDEFGHIJ) Tj ET"
    write_by_hand("unmapped_font.pdf", [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        b" /Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding"
        b" /Differences [65 /g101 /g102 /g103 /g104 /g105 /g106 /g107 /g108 /g109 /g110] >> >>",
    ])


def missing_third_page():
    """Three pages by the page tree's count, but the third entry names an object the file lacks:
    two pages load and the third does not."""
    content = b"BT /F1 12 Tf 72 700 Td (A page of a document whose third page is missing) Tj ET"
    write_by_hand("missing_third_page.pdf", [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R 9 0 R] /Count 3 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R"
        b" /Resources << /Font << /F1 6 0 R >> >> >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 5 0 R"
        b" /Resources << /Font << /F1 6 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ])


def encrypted():
    source = os.path.join(OUT, "statement_two_pages.pdf")
    target = os.path.join(OUT, "encrypted.pdf")
    # A user password is needed to open it; the static id and AES IV keep the output stable.
    subprocess.run(["qpdf", "--static-id", "--static-aes-iv", "--encrypt", "secret", "owner",
                    "128", "--use-aes=y", "--", source, target], check=True)


def main():
    os.makedirs(OUT, exist_ok=True)
    statement_two_pages()
    statement_50_pages()
    page_sizes()
    rotated()
    turned_pages()
    form()
    scanned()
    mixed()
    scan_with_stamp()
    damaged()
    missing_third_page()
    unmapped_font()
    encrypted()


if __name__ == "__main__":
    main()
