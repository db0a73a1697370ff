#!/usr/bin/python3
"""Makes resources/sample-statement.pdf, the statement that new users can try the program on.

A three-page current-account statement of a fictional bank for January to March 2026, laid out
as banks print them: an address block, an account summary, and a table of Date | Description |
Debits | Credits | Balance with a running balance, balances carried over between pages, and the
opening and closing balances that the transactions tie out to exactly. Every name, address and
number on it is made up.

Run with Debian's python (python3-reportlab) from anywhere:
    /usr/bin/python3 scripts/make_sample_statement.py [output file]
The output is byte for byte the same on every run (fixed data, reportlab's invariant mode), and
it is committed, so builds never need python. Run this after changing it and commit the PDF.
"""

import io
import os
import sys

from reportlab.lib.colors import Color
from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "resources", "sample-statement.pdf")

BANK = "Harbourline Savings Bank"
ACCOUNT_NUMBER = "31845290"
SORT_CODE = "40-12-77"
PERIOD = "1 Jan 2026 to 31 Mar 2026"
OPENING_CENTS = 241836

NAVY = Color(0.07, 0.20, 0.38)
GREY = Color(0.40, 0.40, 0.40)
SHADE = Color(0.90, 0.93, 0.97)

PAGE_W, PAGE_H = A4
LEFT, RIGHT = 50, PAGE_W - 50
# Left edges of the text columns and right edges of the amount columns, in points.
DATE_X, DESCRIPTION_X, DEBIT_RIGHT, CREDIT_RIGHT, BALANCE_RIGHT = LEFT, 100, 405, 475, RIGHT
ROW_STEP, REFERENCE_STEP = 15, 11

# (date, description, debit cents, credit cents, second description line or None), in the order
# the bank booked them. Rows of one page end where the page is full.
TRANSACTIONS = [
    ("02 Jan", "CARD PAYMENT QUAYSIDE GROCERS", 6412, 0, None),
    ("02 Jan", "DIRECT DEBIT HARBOUR ENERGY", 8850, 0, "REF HE-0094417 GAS AND ELECTRICITY"),
    ("05 Jan", "STANDING ORDER W HARGREAVES", 95000, 0, "RENT 27 LINDEN TERRACE"),
    ("06 Jan", "CARD PAYMENT THE COPPER KETTLE CAFE", 745, 0, None),
    ("07 Jan", "DIRECT DEBIT ELLERY WATER", 3120, 0, None),
    ("09 Jan", "CONTACTLESS ELLERY BUS COMPANY", 280, 0, None),
    ("12 Jan", "CARD PAYMENT LANTERN BOOKS", 1899, 0, None),
    ("14 Jan", "DIRECT DEBIT BRIGHTWAVE BROADBAND", 3200, 0, None),
    ("16 Jan", "CASH MACHINE HARBOURLINE QUAY ST", 6000, 0, None),
    ("19 Jan", "REFUND LANTERN BOOKS", 0, 1899, None),
    ("20 Jan", "CARD PAYMENT PENROSE PHARMACY", 1265, 0, None),
    ("23 Jan", "CARD PAYMENT QUAYSIDE GROCERS", 7834, 0, None),
    ("26 Jan", "DIRECT DEBIT MERIDIAN MOBILE", 1800, 0, None),
    ("28 Jan", "SALARY NORTHGATE ENGINEERING", 0, 284617, "BACS CREDIT JAN 2026"),
    ("29 Jan", "TRANSFER TO SAVINGS 31845306", 25000, 0, None),
    ("30 Jan", "DIRECT DEBIT PORT ELLERY COUNCIL", 14700, 0, "COUNCIL TAX 10 OF 10"),
    ("02 Feb", "CARD PAYMENT QUAYSIDE GROCERS", 5987, 0, None),
    ("02 Feb", "DIRECT DEBIT HARBOUR ENERGY", 8850, 0, "REF HE-0094417 GAS AND ELECTRICITY"),
    ("05 Feb", "STANDING ORDER W HARGREAVES", 95000, 0, "RENT 27 LINDEN TERRACE"),
    ("06 Feb", "FASTER PAYMENT FROM J WHITCOMBE", 0, 4000, "SHARE OF HOLIDAY COTTAGE"),
    ("07 Feb", "DIRECT DEBIT ELLERY WATER", 3120, 0, None),
    ("09 Feb", "CONTACTLESS ELLERY BUS COMPANY", 560, 0, None),
    ("10 Feb", "CARD PAYMENT THE COPPER KETTLE CAFE", 1130, 0, None),
    ("13 Feb", "CARD PAYMENT SEAGLASS CINEMA", 2450, 0, None),
    ("14 Feb", "DIRECT DEBIT BRIGHTWAVE BROADBAND", 3200, 0, None),
    ("16 Feb", "CARD PAYMENT QUAYSIDE GROCERS", 6648, 0, None),
    ("18 Feb", "CASH MACHINE HARBOURLINE QUAY ST", 4000, 0, None),
    ("20 Feb", "CARD PAYMENT HOLLOWAY HARDWARE", 3799, 0, None),
    ("23 Feb", "CARD PAYMENT PENROSE PHARMACY", 845, 0, None),
    ("24 Feb", "ONLINE PAYMENT ELLERY LEISURE CENTRE", 3500, 0, "MEMBERSHIP MARCH"),
    ("26 Feb", "DIRECT DEBIT MERIDIAN MOBILE", 1800, 0, None),
    ("27 Feb", "SALARY NORTHGATE ENGINEERING", 0, 284617, "BACS CREDIT FEB 2026"),
    ("27 Feb", "TRANSFER TO SAVINGS 31845306", 25000, 0, None),
    ("28 Feb", "INTEREST PAID", 0, 112, None),
    ("02 Mar", "CARD PAYMENT QUAYSIDE GROCERS", 7215, 0, None),
    ("02 Mar", "DIRECT DEBIT HARBOUR ENERGY", 8850, 0, "REF HE-0094417 GAS AND ELECTRICITY"),
    ("04 Mar", "CARD PAYMENT STATION FLORIST", 2800, 0, None),
    ("05 Mar", "STANDING ORDER W HARGREAVES", 95000, 0, "RENT 27 LINDEN TERRACE"),
    ("07 Mar", "DIRECT DEBIT ELLERY WATER", 3120, 0, None),
    ("09 Mar", "CONTACTLESS ELLERY BUS COMPANY", 420, 0, None),
    ("11 Mar", "CARD PAYMENT LANTERN BOOKS", 1450, 0, None),
    ("12 Mar", "CARD PAYMENT THE COPPER KETTLE CAFE", 890, 0, None),
    ("14 Mar", "DIRECT DEBIT BRIGHTWAVE BROADBAND", 3200, 0, None),
    ("16 Mar", "CARD PAYMENT QUAYSIDE GROCERS", 6930, 0, None),
    ("17 Mar", "FASTER PAYMENT FROM ELLERY SAILING CLUB", 0, 6500, "BOAT BOND RETURNED"),
    ("19 Mar", "CASH MACHINE HARBOURLINE QUAY ST", 5000, 0, None),
    ("21 Mar", "CARD PAYMENT SEAGLASS CINEMA", 1825, 0, None),
    ("24 Mar", "CARD PAYMENT PENROSE PHARMACY", 610, 0, None),
    ("26 Mar", "DIRECT DEBIT MERIDIAN MOBILE", 1800, 0, None),
    ("27 Mar", "SALARY NORTHGATE ENGINEERING", 0, 284617, "BACS CREDIT MAR 2026"),
    ("27 Mar", "TRANSFER TO SAVINGS 31845306", 25000, 0, None),
    ("30 Mar", "CARD PAYMENT HOLLOWAY HARDWARE", 1249, 0, None),
    ("31 Mar", "INTEREST PAID", 0, 98, None),
]
# Small everyday card spending, booked between the entries above (merged in date order).
EVERYDAY = [
    ("03 Jan", "CONTACTLESS HARBOUR BAKERY", 385), ("08 Jan", "CARD PAYMENT ELLERY NEWSAGENT", 640),
    ("10 Jan", "CONTACTLESS HARBOUR BAKERY", 420), ("13 Jan", "CARD PAYMENT QUAYSIDE GROCERS", 2376),
    ("17 Jan", "CARD PAYMENT MARINERS ARMS", 2260), ("21 Jan", "CONTACTLESS HARBOUR BAKERY", 385),
    ("24 Jan", "CARD PAYMENT SEAGLASS CINEMA", 1650), ("27 Jan", "CARD PAYMENT FERNLEY GARDEN CENTRE", 2899),
    ("31 Jan", "CARD PAYMENT QUAYSIDE GROCERS", 4410), ("03 Feb", "CONTACTLESS HARBOUR BAKERY", 460),
    ("08 Feb", "CARD PAYMENT ELLERY NEWSAGENT", 705), ("11 Feb", "CARD PAYMENT MARINERS ARMS", 3140),
    ("12 Feb", "CARD PAYMENT QUAYSIDE GROCERS", 2915), ("17 Feb", "CONTACTLESS HARBOUR BAKERY", 385),
    ("19 Feb", "CARD PAYMENT ELLERY PET SUPPLIES", 1899), ("21 Feb", "CARD PAYMENT QUAYSIDE GROCERS", 5322),
    ("25 Feb", "CONTACTLESS HARBOUR BAKERY", 510), ("03 Mar", "CONTACTLESS HARBOUR BAKERY", 385),
    ("06 Mar", "CARD PAYMENT ELLERY NEWSAGENT", 640), ("08 Mar", "CARD PAYMENT MARINERS ARMS", 2775),
    ("10 Mar", "CARD PAYMENT QUAYSIDE GROCERS", 3188), ("13 Mar", "CARD PAYMENT FERNLEY GARDEN CENTRE", 4250),
    ("15 Mar", "CONTACTLESS HARBOUR BAKERY", 460), ("18 Mar", "CARD PAYMENT ELLERY PET SUPPLIES", 2345),
    ("20 Mar", "CARD PAYMENT QUAYSIDE GROCERS", 4867), ("23 Mar", "CONTACTLESS HARBOUR BAKERY", 385),
    ("25 Mar", "CARD PAYMENT MARINERS ARMS", 1980), ("28 Mar", "CARD PAYMENT QUAYSIDE GROCERS", 3654),
]
MONTHS = {"Jan": 1, "Feb": 2, "Mar": 3}


def booking_order(entry):
    day, month = entry[0].split()
    return MONTHS[month], int(day)


TRANSACTIONS = sorted(TRANSACTIONS + [(d, text, cents, 0, None) for d, text, cents in EVERYDAY],
                      key=booking_order)
# The lowest baseline of a transaction row; below it come the carried-forward line and the footer.
TABLE_BOTTOM = 110


def money(cents):
    return f"{cents // 100:,}.{cents % 100:02d}"


def page_header(c, number, pages):
    c.setFillColor(NAVY)
    c.setFont("Helvetica-Bold", 20)
    c.drawString(LEFT, PAGE_H - 62, BANK)
    c.setFont("Helvetica-Bold", 11)
    c.drawRightString(RIGHT, PAGE_H - 60, "Current Account Statement")
    c.setFillColor(GREY)
    c.setFont("Helvetica", 7.5)
    c.drawString(LEFT, PAGE_H - 76, "Harbourline House, 2 Quay Street, Port Ellery PE1 4HB")
    c.setStrokeColor(NAVY)
    c.setLineWidth(1.5)
    c.line(LEFT, PAGE_H - 86, RIGHT, PAGE_H - 86)
    c.setFillColor(Color(0, 0, 0))


def page_footer(c, number, pages):
    c.setStrokeColor(GREY)
    c.setLineWidth(0.5)
    c.line(LEFT, 62, RIGHT, 62)
    c.setFillColor(GREY)
    c.setFont("Helvetica", 7)
    # The page number shares the first footer line, as most banks print it.
    c.drawString(LEFT, 50, f"{BANK} is a fictional bank. This sample statement comes with "
                           "Corvalent Varnel for trying the program.")
    c.drawRightString(RIGHT, 50, f"Page {number} of {pages}")
    c.drawString(LEFT, 40, "Please check your statement and tell us about any entry you do not "
                           "recognise. Lines are open 8am to 8pm, Monday to Saturday.")
    c.setFillColor(Color(0, 0, 0))


def customer_block(c):
    """Address on the left, account details on the right; returns the y below them."""
    y = PAGE_H - 118
    address = ["Ms Eleanor Whitcombe", "Flat 3", "27 Linden Terrace", "Port Ellery", "PE3 9RW"]
    details = [("Statement date", "31 Mar 2026"), ("Statement period", PERIOD),
               ("Sort code", SORT_CODE), ("Account number", ACCOUNT_NUMBER),
               ("BIC", "HRBLGB2P")]
    for i, line in enumerate(address):
        c.setFont("Helvetica-Bold" if i == 0 else "Helvetica", 9.5)
        c.drawString(LEFT, y - i * 13, line)
    for i, (label, value) in enumerate(details):
        c.setFont("Helvetica", 9)
        c.drawString(330, y - i * 13, label)
        c.setFont("Helvetica-Bold", 9)
        c.drawRightString(RIGHT, y - i * 13, value)
    return y - len(address) * 13 - 14


def continuation_details(c):
    """Later pages repeat who and which account the statement is for."""
    y = PAGE_H - 108
    c.setFont("Helvetica", 9)
    c.drawString(LEFT, y, "Ms Eleanor Whitcombe")
    c.drawString(330, y, "Account number")
    c.setFont("Helvetica-Bold", 9)
    c.drawRightString(RIGHT, y, ACCOUNT_NUMBER)
    c.setFont("Helvetica", 9)
    c.drawString(330, y - 13, "Statement period")
    c.setFont("Helvetica-Bold", 9)
    c.drawRightString(RIGHT, y - 13, PERIOD)
    return y - 36


def account_summary(c, y, closing_cents):
    money_in = sum(t[3] for t in TRANSACTIONS)
    money_out = sum(t[2] for t in TRANSACTIONS)
    c.setFillColor(SHADE)
    c.rect(LEFT, y - 74, RIGHT - LEFT, 86, stroke=0, fill=1)
    c.setFillColor(NAVY)
    c.setFont("Helvetica-Bold", 10.5)
    c.drawString(LEFT + 10, y, "Your account summary")
    c.setFillColor(Color(0, 0, 0))
    lines = [("Opening balance on 1 January 2026", OPENING_CENTS),
             ("Money in", money_in), ("Money out", money_out),
             ("Closing balance on 31 March 2026", closing_cents)]
    for i, (label, cents) in enumerate(lines):
        bold = i in (0, 3)
        c.setFont("Helvetica-Bold" if bold else "Helvetica", 9.5)
        c.drawString(LEFT + 10, y - 18 - i * 14, label)
        c.drawRightString(300, y - 18 - i * 14, "£" + money(cents))
    c.setFont("Helvetica", 8)
    c.setFillColor(GREY)
    c.drawString(330, y - 18, "Arranged overdraft limit")
    c.drawRightString(RIGHT - 10, y - 18, "£500.00")
    c.drawString(330, y - 32, "Credit interest rate")
    c.drawRightString(RIGHT - 10, y - 32, "0.10% AER")
    c.setFillColor(Color(0, 0, 0))
    return y - 100


def table_header(c, y):
    c.setFillColor(NAVY)
    c.rect(LEFT - 4, y - 5, RIGHT - LEFT + 8, 17, stroke=0, fill=1)
    c.setFillColor(Color(1, 1, 1))
    c.setFont("Helvetica-Bold", 9)
    c.drawString(DATE_X, y, "Date")
    c.drawString(DESCRIPTION_X, y, "Description")
    c.drawRightString(DEBIT_RIGHT, y, "Debits")
    c.drawRightString(CREDIT_RIGHT, y, "Credits")
    c.drawRightString(BALANCE_RIGHT, y, "Balance")
    c.setFillColor(Color(0, 0, 0))
    return y - 19


def balance_line(c, y, date, text, cents, bold=False):
    c.setFont("Helvetica-Bold" if bold else "Helvetica", 9)
    if date:
        c.drawString(DATE_X, y, date)
    c.drawString(DESCRIPTION_X, y, text)
    c.drawRightString(BALANCE_RIGHT, y, money(cents))
    return y - ROW_STEP


def draw(c, pages):
    """Draws the statement on `c` (any number of pages: the page count only goes into the
    footers) and returns how many pages it took."""
    closing = OPENING_CENTS + sum(t[3] - t[2] for t in TRANSACTIONS)
    balance = OPENING_CENTS
    index = 0
    number = 0
    while index < len(TRANSACTIONS):
        number += 1
        page_header(c, number, pages)
        if number == 1:
            y = customer_block(c)
            y = account_summary(c, y, closing)
            c.setFillColor(NAVY)
            c.setFont("Helvetica-Bold", 10.5)
            c.drawString(LEFT, y, "Your transactions")
            c.setFillColor(Color(0, 0, 0))
            y = table_header(c, y - 22)
            y = balance_line(c, y, "01 Jan", "Opening balance", balance)
        else:
            y = continuation_details(c)
            y = table_header(c, y)
            y = balance_line(c, y, None, "Balance brought forward", balance)
        while index < len(TRANSACTIONS):
            date, description, debit, credit, reference = TRANSACTIONS[index]
            if y - (REFERENCE_STEP if reference else 0) < TABLE_BOTTOM:
                break
            index += 1
            balance += credit - debit
            c.setFont("Helvetica", 9)
            c.drawString(DATE_X, y, date)
            c.drawString(DESCRIPTION_X, y, description)
            if debit:
                c.drawRightString(DEBIT_RIGHT, y, money(debit))
            if credit:
                c.drawRightString(CREDIT_RIGHT, y, money(credit))
            c.drawRightString(BALANCE_RIGHT, y, money(balance))
            if reference:
                y -= REFERENCE_STEP
                c.setFont("Helvetica", 7.5)
                c.setFillColor(GREY)
                c.drawString(DESCRIPTION_X, y, reference)
                c.setFillColor(Color(0, 0, 0))
            y -= ROW_STEP
        c.setStrokeColor(GREY)
        c.setLineWidth(0.5)
        c.line(LEFT, y + ROW_STEP - 4, RIGHT, y + ROW_STEP - 4)
        y -= 2
        if index < len(TRANSACTIONS):
            balance_line(c, y, None, "Balance carried forward", balance, bold=True)
        else:
            balance_line(c, y, "31 Mar", "Closing balance", balance, bold=True)
        page_footer(c, number, pages)
        c.showPage()
    assert balance == closing
    return number


def main():
    # A first pass on a throwaway canvas counts the pages for the "Page n of m" footers.
    pages = draw(canvas.Canvas(io.BytesIO(), pagesize=A4), 0)
    c = canvas.Canvas(OUT, pagesize=A4, invariant=1, pageCompression=1)
    c.setTitle(f"{BANK} statement {PERIOD}")
    c.setAuthor(BANK)
    c.setCreator("Corvalent Varnel sample statement")
    c.setProducer("Corvalent Varnel sample statement")
    draw(c, pages)
    c.save()
    print(f"{OUT}: {pages} pages, {len(TRANSACTIONS)} transactions")


if __name__ == "__main__":
    main()
