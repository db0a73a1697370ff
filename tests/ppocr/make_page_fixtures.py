#!/usr/bin/python3
"""Writes the page fixtures of ppocr/ppocr_test.cpp and bench/ppocr_bench.cpp (run from this
folder; needs python3-reportlab, python3-pil and pdftoppm from poppler-utils).

statement.pdf            a one-page US Letter bank statement with a transaction table
statement_page.png       its top half rendered at 200 dpi (1700 x 1100), as the extraction renders
statement_full_page.png  the whole page at 200 dpi (1700 x 2200), for the benchmark
statement_photo.jpg      the top half as a phone photo: warm uneven light, noise, blur, JPEG

The printed table's coordinates are listed at the end, in page-image pixels (200 dpi), for the
expectations of the test.
"""
import random
import subprocess

from PIL import Image, ImageFilter
from reportlab.lib.pagesizes import letter
from reportlab.pdfgen import canvas

DPI = 200
SCALE = DPI / 72.0
PAGE_W, PAGE_H = letter

ROWS = [
    ("03/01/2024", "Opening balance", "", "1,250.00"),
    ("03/04/2024", "Grocery Store", "-82.15", "1,167.85"),
    ("03/09/2024", "Salary Payment", "2,400.00", "3,567.85"),
    ("03/15/2024", "Electric Utility", "-120.40", "3,447.45"),
    ("03/22/2024", "ATM Withdrawal", "-200.00", "3,247.45"),
    ("03/31/2024", "Closing balance", "", "3,247.45"),
]
DATE_X, DESC_X, AMOUNT_RIGHT, BALANCE_RIGHT = 72, 160, 430, 540
FIRST_ROW_TOP, ROW_STEP, FONT_SIZE = 220, 26, 11


def draw(c):
    c.setFont("Helvetica-Bold", 18)
    c.drawString(72, PAGE_H - 80, "First Harbor Bank")
    c.setFont("Helvetica", 11)
    c.drawString(72, PAGE_H - 104, "Account 4417 2290 0183")
    c.drawString(72, PAGE_H - 122, "Statement period 03/01/2024 to 03/31/2024")
    c.setFont("Helvetica-Bold", FONT_SIZE)
    header_baseline = PAGE_H - (FIRST_ROW_TOP - ROW_STEP) - FONT_SIZE
    c.drawString(DATE_X, header_baseline, "Date")
    c.drawString(DESC_X, header_baseline, "Description")
    c.drawRightString(AMOUNT_RIGHT, header_baseline, "Amount")
    c.drawRightString(BALANCE_RIGHT, header_baseline, "Balance")
    c.setFont("Helvetica", FONT_SIZE)
    for i, (date, desc, amount, balance) in enumerate(ROWS):
        baseline = PAGE_H - (FIRST_ROW_TOP + i * ROW_STEP) - FONT_SIZE
        c.drawString(DATE_X, baseline, date)
        c.drawString(DESC_X, baseline, desc)
        if amount:
            c.drawRightString(AMOUNT_RIGHT, baseline, amount)
        c.drawRightString(BALANCE_RIGHT, baseline, balance)
    # The rest of the page: small print, so the full page has the text density of a statement.
    c.setFont("Helvetica", 8)
    for line in range(40):
        c.drawString(72, PAGE_H - 420 - line * 12,
                     f"Notice {line + 1}: balances include pending items; contact us at 555-0100 "
                     f"about any entry you do not recognise within 60 days.")


c = canvas.Canvas("statement.pdf", pagesize=letter)
c.setTitle("statement")
c.setCreator("varnel test fixtures")
c.setProducer("varnel test fixtures")
draw(c)
c.save()

subprocess.run(["pdftoppm", "-r", str(DPI), "-png", "-singlefile", "statement.pdf", "full"], check=True)
full = Image.open("full.png").convert("RGB")
full.convert("L").save("statement_full_page.png", optimize=True)
half = full.crop((0, 0, 1700, 1100))
half.save("statement_page.png", optimize=True)

random.seed(7)
photo = half.copy()
w, h = photo.size
light = Image.linear_gradient("L").resize((w, h)).rotate(25, expand=False, fillcolor=128)
pixels = photo.load()
shade = light.load()
for y in range(h):
    for x in range(w):
        r, g, b = pixels[x, y]
        f = 0.72 + 0.22 * shade[x, y] / 255.0
        noise = random.gauss(0, 6)
        pixels[x, y] = (int(min(255, r * f + 18 + noise)), int(min(255, g * f + 8 + noise)),
                        int(min(255, b * f - 6 + noise)))
photo = photo.filter(ImageFilter.GaussianBlur(0.9))
photo.save("statement_photo.jpg", quality=78)
subprocess.run(["rm", "-f", "full.png"], check=True)

for i, (date, desc, amount, balance) in enumerate(ROWS):
    top = (FIRST_ROW_TOP + i * ROW_STEP) * SCALE
    print(f"row {i}: top {top:.1f}px; date x {DATE_X * SCALE:.1f}; amount right {AMOUNT_RIGHT * SCALE:.1f};"
          f" balance right {BALANCE_RIGHT * SCALE:.1f}")
