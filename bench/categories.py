#!/usr/bin/python3
"""The Python side of bench/categories.sh.

  categories.py descriptions COUNT OUT
      writes COUNT transaction descriptions, one per line, drawn with a seeded
      generator: the merchants and fixed rows of the sample statements
      (examples/generate_statements.py) and the kind of card and bank
      descriptions that the built-in rules are written for
  categories.py categorize RULES DESCRIPTIONS OUT
      the first-match loop with Python's re: RULES as `categories_tool rules`
      prints them (name, then patterns, tab-separated, in matching order), each
      pattern compiled with re.IGNORECASE; prints "seconds=S cpu_seconds=C
      compile_ms=M descriptions=N categorized=K" and writes the categories
"""

import os
import random
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "examples"))

CITIES = ["SEATTLE WA", "PORTLAND OR", "TACOMA WA", "BEND OR", "SPOKANE WA", "BOISE ID", "OAKLAND CA", "AUSTIN TX"]
NAMES = ["R. OKAFOR", "J SMITH", "MARIA GARCIA", "LEE CHEN", "A. NOWAK", "S PATEL"]
EMPLOYERS = ["WESTFIELD LOGISTICS", "ACME CORP", "NORTHWIND TRADERS", "CONTOSO LTD"]

# Descriptions in the style of card and bank statements; {n} is a number,
# {city} a city, {name} a person, {employer} an employer.
TEMPLATES = [
    "POS DEBIT STARBUCKS STORE #{n} {city}", "STARBUCKS {n} {city}", "DUNKIN #{n} {city}",
    "UBER *TRIP HELP.UBER.COM CA", "UBER   *EATS PENDING", "UBER EATS {n}", "LYFT *RIDE SUN {n}PM",
    "AMAZON MKTPLACE PMTS AMZN.COM/BILL WA", "AMZN Mktp US*{n}", "AMAZON MUSIC*{n}", "AMAZON.COM*{n} SEATTLE WA",
    "NETFLIX.COM 866-579-7172 CA", "SPOTIFY USA", "HULU {n}", "DISNEY PLUS", "APPLE TV+", "STEAMGAMES.COM {n}",
    "DIRECT DEPOSIT {employer} PAYROLL", "DIRECT DEP {employer}", "ACH CREDIT {employer} PAYROLL PPD",
    "DIRECT DEPOSIT EXT TRNSFR {n}", "SHELL OIL {n} {city}", "CHEVRON {n} {city}", "EXXONMOBIL {n}",
    "CVS/PHARMACY #{n} {city}", "WALGREENS #{n}", "RITE AID STORE {n}", "COMCAST CABLE COMM 800-266-2278",
    "VERIZON WIRELESS PAYMENTS", "AT&T *PAYMENT {n}", "T-MOBILE AUTOPAY", "PUGET SOUND ENERGY ELECTRIC",
    "TARGET T-{n} {city}", "TARGET.COM *", "COSTCO WHSE #{n} {city}", "COSTCO GAS #{n}", "HOME DEPOT #{n}",
    "LOWE'S #{n}", "WALMART SUPERCENTER {n}", "BEST BUY {n}", "IKEA {city}", "PAYPAL *EBAY {n}",
    "PAYPAL INST XFER {n}", "VENMO PAYMENT {n}", "ZELLE TO {name}", "ZELLE FROM {name}", "CASH APP*{name}",
    "ATM WITHDRAWAL {n} {city}", "CHECK {n}", "CHECK #{n} RENT", "INTEREST PAID", "INTEREST CHARGE ON PURCHASES",
    "MONTHLY MAINTENANCE FEE", "OVERDRAFT FEE", "LATE FEE", "DEPOSIT", "MOBILE DEPOSIT {n}",
    "MARRIOTT {city}", "HILTON HOTELS {n}", "AIRBNB * HM{n}", "EXPEDIA {n}", "DELTA AIR LINES {n}",
    "SOUTHWEST AIR {n}", "HERTZ RENT-A-CAR {n}", "ENTERPRISE RENT-A-CAR {n}", "GEICO AUTO INS",
    "STATE FARM INSURANCE {n}", "BLUE CROSS BLUE SHIELD", "KAISER PERMANENTE", "DENTAL CARE OF {city}",
    "IRS TREAS 310 TAX REF", "WIRE TRANSFER IN {n}", "ONLINE TRANSFER TO SAVINGS {n}", "VANGUARD BUY INVESTMENT",
    "ROBINHOOD DEBITS", "FIDELITY INVESTMENTS", "ROCKET MORTGAGE {n}", "PROPERTY MGMT {name}",
    "CHIPOTLE {n}", "MCDONALD'S F{n}", "TACO BELL #{n}", "DOMINO'S {n}", "DOORDASH*{name}", "GRUBHUB*{n}",
    "SAFEWAY #{n}", "TRADER JOE'S #{n}", "WHOLE FOODS MKT {n}", "KROGER #{n}", "PARKING METER {city}",
    "SQ *FARMERS MARKET {city}", "TST* CAFÉ DU MONDE {n}", "BÄCKEREI MÜLLER {n}", "CRÊPERIE SAINT-GERMAIN",
    "GITHUB, INC.", "DROPBOX*{n}", "ADOBE *CREATIVE CLD", "MICROSOFT*365 PERSONAL", "GOOGLE *GOOGLE ONE",
    "APPLE.COM/BILL {n}", "PLANET FITNESS {n}", "SPECTRUM {n}", "CITY OF {city} WATER UTIL",
]


def statement_rows():
    """Fixed rows and merchants of the sample statements."""
    import generate_statements as gen
    rows = [name for name, _, _ in gen.CHECKING_MERCHANTS + gen.CARD_MERCHANTS]
    rows += ["ACH CREDIT PAYROLL WESTFIELD LOGISTICS", "CHECK #1041 RENT", "ACH DEBIT PUGET ENERGY UTIL",
             "BIRCHLINE CARD PAYMENT", "ONLINE TRANSFER TO CEDARMONT BROKERAGE ...4228", "ATM WITHDRAWAL 3RD & PINE ST",
             "NON-NETWORK ATM FEE", "ZELLE FROM R. OKAFOR", "MONTHLY SERVICE FEE", "ONLINE PAYMENT - THANK YOU",
             "TRAILHEAD OUTFITTERS BEND OR REFUND", "FOREIGN TRANSACTION FEE", "INTEREST CHARGE ON PURCHASES"]
    return rows


def make_descriptions(count, out_path):
    rng = random.Random(20240611)
    rows = statement_rows()
    with open(out_path, "w", encoding="utf-8") as out:
        for _ in range(count):
            if rng.random() < 0.4:
                text = rng.choice(rows)
            else:
                text = rng.choice(TEMPLATES).format(n=rng.randint(1, 99999), city=rng.choice(CITIES),
                                                    name=rng.choice(NAMES), employer=rng.choice(EMPLOYERS))
            if rng.random() < 0.3:
                text = f"{rng.randint(1, 12):02d}/{rng.randint(1, 28):02d} {text}"
            out.write(text + "\n")


def categorize(rules_path, descriptions_path, out_path):
    with open(rules_path, encoding="utf-8") as f:
        specs = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    re.purge()
    start = time.perf_counter()
    rules = [(spec[0], [re.compile(p, re.IGNORECASE) for p in spec[1:]]) for spec in specs]
    compile_ms = (time.perf_counter() - start) * 1000
    with open(descriptions_path, encoding="utf-8") as f:
        descriptions = f.read().split("\n")[:-1]

    def first_match(description):
        for name, patterns in rules:
            for pattern in patterns:
                if pattern.search(description):
                    return name
        return ""

    cpu_start = time.process_time()
    start = time.perf_counter()
    categories = [first_match(d) for d in descriptions]
    seconds = time.perf_counter() - start
    cpu = time.process_time() - cpu_start
    with open(out_path, "w", encoding="utf-8") as out:
        out.write("".join(c + "\n" for c in categories))
    categorized = sum(1 for c in categories if c)
    print(f"seconds={seconds:.4f} cpu_seconds={cpu:.4f} compile_ms={compile_ms:.3f} "
          f"descriptions={len(descriptions)} categorized={categorized}")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "descriptions":
        make_descriptions(int(sys.argv[2]), sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "categorize":
        categorize(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)
