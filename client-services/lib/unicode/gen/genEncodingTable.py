#!/usr/bin/env python3
"""Generates the encoding table of the client services library (unicodeEncodingTable.cpp).

The table's records, their values, preferred names and usable flags are the library's own
(RECORDS below). Each record's alias names and Windows code page come from ICU's converter alias
list, as printed by ICU's own tool (`uconv -l --canon`, Debian package icu-devtools), so they are
never typed by hand:
  - the ICU converter of a record is the one whose name or alias equals the record's preferred
    name (ignoring case), else equals it once both are cut to their lower-case letters and digits;
  - its names are the converter's name and aliases in ICU's order (at most 20), with the
    preferred name kept; an alias that is the preferred name of a later record with another
    preferred name goes to that record alone;
  - the Windows code page is the number of the converter's "windows-N" alias (the one ICU marks
    as the Windows standard's preferred name first), or N for a preferred name "Windows-N";
    CODE_PAGE_OVERRIDES are the library's own fixed pages where ICU has none or another.
The IANA MIB number is not part of ICU's alias data and is left as none.

Usage: genEncodingTable.py [aliases.txt] > ../unicodeEncodingTable.cpp
Without an argument it runs `uconv -l --canon` itself.
"""
import re
import subprocess
import sys

MAX_NAMES = 20

# value preferred-name, in table order (value 13 has two records).
RECORDS = """
0 UTF-8
1 UTF-16LE
2 UTF-16BE
3 UTF-16
4 UTF-32LE
5 UTF-32BE
6 UTF-32
7 ASCII
8 ISO-8859-1
9 ISO-8859-2
10 ISO-8859-3
11 ISO-8859-4
12 ISO-8859-5
13 ISO-8859-6
13 ASMO-708
14 ISO-8859-7
15 ISO-8859-8
16 ISO-8859-9
17 ISO-8859-10
18 ISO-8859-13
19 ISO-8859-14
20 ISO-8859-15
21 GB18030
22 Big5
23 Big5-HKSCS
24 GBK
25 GB2312
26 ISO-2022-CN
27 Shift_JIS
28 EUC-JP
29 ISO-2022-JP
30 ISO-2022-JP-1
31 ISO-2022-JP-2
32 ISO-2022-KR
33 windows-1250
34 windows-1251
35 windows-1252
36 windows-1253
37 windows-1254
38 windows-1255
39 windows-1256
40 windows-1257
41 windows-1258
42 ISO_6937-2-add
43 JIS_X0201
44 JIS_Encoding
45 Extended_UNIX_Code_Fixed_Width_for_Japanese
46 BS_4730
47 SEN_850200_C
48 IT
49 ES
50 DIN_66003
51 NS_4551-1
52 NF_Z_62-010
53 ISO-10646-UTF-1
54 ISO_646.basic:1983
55 INVARIANT
56 ISO_646.irv:1983
57 NATS-SEFI
58 NATS-SEFI-ADD
59 NATS-DANO
60 NATS-DANO-ADD
61 SEN_850200_B
62 KS_C_5601-1987
63 JIS_C6220-1969-jp
64 JIS_C6220-1969-ro
65 PT
66 greek7-old
67 latin-greek
68 NF_Z_62-010_(1973)
69 Latin-greek-1
70 ISO_5427
71 JIS_C6226-1978
72 BS_viewdata
73 INIS
74 INIS-8
75 INIS-cyrillic
76 ISO_5427:1981
77 ISO_5428:1980
78 GB_1988-80
79 GB_2312-80
80 NS_4551-2
81 videotex-suppl
82 PT2
83 ES2
84 MSZ_7795.3
85 JIS_C6226-1983
86 greek7
87 ASMO_449
88 iso-ir-90
89 JIS_C6229-1984-a
90 JIS_C6229-1984-b
91 JIS_C6229-1984-b-add
92 JIS_C6229-1984-hand
93 JIS_C6229-1984-hand-add
94 JIS_C6229-1984-kana
95 ISO_2033-1983
96 ANSI_X3.110-1983
97 T.61-7bit
98 T.61-8bit
99 ECMA-cyrillic
100 CSA_Z243.4-1985-1
101 CSA_Z243.4-1985-2
102 CSA_Z243.4-1985-gr
103 ISO-8859-6-E
104 ISO-8859-6-I
105 T.101-G2
106 ISO-8859-8-E
107 ISO-8859-8-I
108 CSN_369103
109 JUS_I.B1.002
110 IEC_P27-1
111 JUS_I.B1.003-serb
112 JUS_I.B1.003-mac
113 greek-ccitt
114 NC_NC00-10:81
115 ISO_6937-2-25
116 GOST_19768-74
117 ISO_8859-supp
118 ISO_10367-box
119 latin-lap
120 JIS_X0212-1990
121 DS_2089
122 us-dk
123 dk-us
124 KSC5636
125 UNICODE-1-1-UTF-7
126 ISO-2022-CN-EXT
127 ISO-8859-16
128 OSD_EBCDIC_DF04_15
129 OSD_EBCDIC_DF03_IRV
130 OSD_EBCDIC_DF04_1
131 ISO-11548-1
132 KZ-1048
133 ISO-10646-UCS-2
134 ISO-10646-UCS-4
135 ISO-10646-UCS-Basic
136 ISO-10646-Unicode-Latin1
137 ISO-10646-J-1
138 ISO-Unicode-IBM-1261
139 ISO-Unicode-IBM-1268
140 ISO-Unicode-IBM-1276
141 ISO-Unicode-IBM-1264
142 ISO-Unicode-IBM-1265
143 UNICODE-1-1
144 SCSU
145 UTF-7
146 CESU-8
147 BOCU-1
148 ISO-8859-1-Windows-3.0-Latin-1
149 ISO-8859-1-Windows-3.1-Latin-1
150 ISO-8859-2-Windows-Latin-2
151 ISO-8859-9-Windows-Latin-5
152 hp-roman8
153 Adobe-Standard-Encoding
154 Ventura-US
155 Ventura-International
156 DEC-MCS
157 IBM850
158 PC8-Danish-Norwegian
159 IBM862
160 PC8-Turkish
161 IBM-Symbols
162 IBM-Thai
163 HP-Legal
164 HP-Pi-font
165 HP-Math8
166 Adobe-Symbol-Encoding
167 HP-DeskTop
168 Ventura-Math
169 Microsoft-Publishing
170 Windows-31J
171 macintosh
172 IBM037
173 IBM038
174 IBM273
175 IBM274
176 IBM275
177 IBM277
178 IBM278
179 IBM280
180 IBM281
181 IBM284
182 IBM285
183 IBM290
184 IBM297
185 IBM420
186 IBM423
187 IBM424
188 IBM437
189 IBM500
190 IBM851
191 IBM852
192 IBM855
193 IBM857
194 IBM860
195 IBM861
196 IBM863
197 IBM864
198 IBM865
199 IBM868
200 IBM869
201 IBM870
202 IBM871
203 IBM880
204 IBM891
205 IBM903
206 IBM904
207 IBM905
208 IBM918
209 IBM1026
210 EBCDIC-AT-DE
211 EBCDIC-AT-DE-A
212 EBCDIC-CA-FR
213 EBCDIC-DK-NO
214 EBCDIC-DK-NO-A
215 EBCDIC-FI-SE
216 EBCDIC-FI-SE-A
217 EBCDIC-FR
218 EBCDIC-IT
219 EBCDIC-PT
220 EBCDIC-ES
221 EBCDIC-ES-A
222 EBCDIC-ES-S
223 EBCDIC-UK
224 EBCDIC-US
225 UNKNOWN-8BIT
226 MNEMONIC
227 MNEM
228 VISCII
229 VIQR
230 KOI8-R
231 HZ-GB-2312
232 IBM866
233 IBM775
234 KOI8-U
235 IBM00858
236 IBM00924
237 IBM01140
238 IBM01141
239 IBM01142
240 IBM01143
241 IBM01144
242 IBM01145
243 IBM01146
244 IBM01147
245 IBM01148
246 IBM01149
247 IBM1047
248 PTCP154
249 Amiga-1251
250 KOI7-switched
251 BRF
252 TSCII
253 TIS-620
254 Windows-709
255 Windows-710
256 Windows-720
257 Windows-737
258 cp875
259 Windows-1361
260 Windows-10000
261 Windows-10001
262 Windows-10002
263 Windows-10003
264 Windows-10004
265 Windows-10005
266 Windows-10006
267 Windows-10007
268 Windows-10008
269 Windows-10010
270 Windows-10017
271 Windows-10021
272 Windows-10029
273 Windows-10079
274 Windows-10081
275 Windows-10082
276 Windows-20000
277 Windows-20001
278 Windows-20002
279 Windows-20003
280 Windows-20004
281 Windows-20005
282 Windows-20105
283 Windows-20106
284 Windows-20107
285 Windows-20108
286 Windows-20269
287 Windows-20833
288 Windows-20949
289 cp1025
290 Windows-21027
291 Windows-29001
292 iso-8859-8-i
293 csISO2022JP
294 ISO-2022-JP
295 Windows-50229
296 Windows-50930
297 Windows-50931
298 Windows-50933
299 Windows-50935
300 Windows-50936
301 Windows-50937
302 Windows-50939
303 EUC-CN
304 Windows-51950
305 Windows-57002
306 Windows-57003
307 Windows-57004
308 Windows-57005
309 Windows-57006
310 Windows-57007
311 Windows-57008
312 Windows-57009
313 Windows-57010
314 Windows-57011
315 ibm-813_P100-1995
316 ibm-943_P130-1999
317 ibm-33722_P12A_P12A-2004_U2
318 windows-949-2000
319 ibm-1363_P11B-1998
320 ibm-1386
321 ibm-1373_P100-2002
322 ibm-5471_P100-2006
323 ibm-874
"""

USABLE = ("0-20 22 24 27 29 33-41 56 62 103-104 106-107 133-134 144-147 157 159 170 188 191 "
          "193 231-233 235 253 256-257 293 305-314 316 318-321 323")

# (value, preferred name) -> Windows code page fixed by the library.
CODE_PAGE_OVERRIDES = {
    (0, "UTF-8"): 65001, (1, "UTF-16LE"): 1200, (2, "UTF-16BE"): 1201,
    (4, "UTF-32LE"): 12000, (5, "UTF-32BE"): 12001, (7, "ASCII"): 20127,
    (8, "ISO-8859-1"): 28591, (13, "ASMO-708"): 708, (27, "Shift_JIS"): 932,
    (35, "windows-1252"): 1252,
}


def parse_usable(text):
    values = set()
    for part in text.split():
        low, _, high = part.partition("-")
        values.update(range(int(low), int(high or low) + 1))
    return values


def parse_records(text):
    records = []
    for line in text.strip().splitlines():
        value, name = line.split(" ", 1)
        records.append((int(value), name))
    return records


def parse_aliases(text):
    """ICU's list: a converter line at column 0, its aliases indented below; tags in braces."""
    converters = []
    for line in text.splitlines():
        if not line.strip() or line.lstrip().startswith("{"):
            continue
        name, _, tags = line.strip().partition("{")
        entry = (name.strip(), tags.strip(" }").split())
        if line[0] in " \t":
            converters[-1].append(entry)
        else:
            converters.append([entry])
    return converters


def normalise(name):
    return re.sub(r"[^a-z0-9]", "", name.lower())


def find_converter(converters, name):
    for match in (lambda a: a.lower() == name.lower(),
                  lambda a: normalise(a) == normalise(name)):
        for index, converter in enumerate(converters):
            if any(match(alias) for alias, _ in converter):
                return index
    return None


def windows_page(aliases):
    pages = []
    for alias, tags in aliases:
        found = re.fullmatch(r"windows-(\d+)", alias, re.IGNORECASE)
        if found:
            pages.append((0 if "WINDOWS*" in tags else 1, int(found.group(1))))
    return min(pages)[1] if pages else None


def build(records, converters, usable):
    owner = {}  # converter index -> first record index using it
    claimed = {}  # alias (lower case) -> record index it belongs to alone
    chosen = [find_converter(converters, name) for _, name in records]
    for index, ((_, name), converter) in enumerate(zip(records, chosen)):
        if converter is None:
            continue
        first = owner.setdefault(converter, index)
        if first != index and records[first][1].lower() != name.lower():
            claimed[name.lower()] = index

    table = []
    for index, ((value, name), converter) in enumerate(zip(records, chosen)):
        aliases = []
        if converter is not None and owner[converter] == index:
            aliases = [(a, t) for a, t in converters[converter]
                       if claimed.get(a.lower(), index) == index]
        names = []
        for alias, _ in aliases:
            if alias not in names:
                names.append(alias)
        if name not in names:
            names.insert(0, name)
        if names.index(name) >= MAX_NAMES:
            names.remove(name)
            names.insert(0, name)
        names = names[:MAX_NAMES]
        page = windows_page(aliases)
        found = re.fullmatch(r"windows-(\d+)", name, re.IGNORECASE)
        if page is None and found:
            page = int(found.group(1))
        page = CODE_PAGE_OVERRIDES.get((value, name), page)
        table.append((value, page, value in usable, names.index(name), names))
    return table


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def emit(table, out):
    out.write("/*\n"
              " * The encoding table of the client services library: one record per\n"
              " * encoding name set, searched in this order. Generated by\n"
              " * lib/unicode/gen/genEncodingTable.py from ICU's converter alias list;\n"
              " * edit the generator, not this file.\n"
              " */\n"
              '#include "lib/unicode/unicodeEncodingTable.h"\n\n'
              "// clang-format off: generated tables keep the generator's layout.\n\n"
              "#define NONE UNICODE_ENCODING_TABLE_NONE\n\n"
              "const UnicodeEncodingRecord unicodeEncodingTable[] = {\n")
    for value, page, usable, preferred, names in table:
        page_text = "NONE" if page is None else str(page)
        out.write(f"   {{NONE, {page_text}, {value}, {'TRUE' if usable else 'FALSE'}, {preferred},\n"
                  "    {")
        out.write(", ".join(c_string(n) for n in names) + ", NULL}},\n")
    out.write("};\n\n"
              "const size_t unicodeEncodingTableCount =\n"
              "   sizeof unicodeEncodingTable / sizeof unicodeEncodingTable[0];\n")


def main():
    if len(sys.argv) > 1:
        text = open(sys.argv[1], encoding="utf-8").read()
    else:
        text = subprocess.run(["uconv", "-l", "--canon"], check=True, capture_output=True,
                              text=True).stdout
    records = parse_records(RECORDS)
    usable = parse_usable(USABLE)
    table = build(records, parse_aliases(text), usable)
    assert len(table) == 325, len(table)
    assert sum(1 for row in table if row[2]) == 77
    assert [row[0] for row in table].count(13) == 2
    emit(table, sys.stdout)


if __name__ == "__main__":
    main()
