#!/usr/bin/python3
"""Builds ui/fonts/Montserrat-VariableFont_wght.ttf and ui/fonts/OFL.txt.

The npm package @fontsource-variable/montserrat ships the variable font
only as per-script woff2 subsets. All of them are cut from the same font,
so a glyph name means the same outlines in every subset; this script
joins the upright subsets back into one TrueType file, keeping the 'wght'
axis, the hinting, and the kerning and substitutions of every subset.

Usage: make_font.py [--package DIR] [--out-dir DIR]
Without --package the pinned package version is fetched with `npm pack`.
Needs Debian's python3-fonttools and python3-brotli.
"""

import argparse
import copy
import os
import subprocess
import sys
import tarfile
import tempfile

from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import otTables as ot
from fontTools.ttLib.tables import ttProgram
from fontTools.ttLib.tables._g_l_y_f import GlyphCoordinates
from fontTools.ttLib.tables.TupleVariation import TupleVariation
from fontTools.varLib.iup import iup_delta
from fontTools.varLib import varStore  # noqa: F401  adds the varidx visitors

PACKAGE = "@fontsource-variable/montserrat@5.3.0"
# Order matters: glyphs and kerning pairs already present in an earlier
# subset are taken from it and dropped from the later ones.
SUBSETS = ["latin", "latin-ext", "cyrillic", "cyrillic-ext", "vietnamese"]
COPYRIGHT = ("Copyright 2011 The Montserrat Project Authors "
             "(https://github.com/JulietaUla/Montserrat)")


def fetch_package(tmp):
    subprocess.run(["npm", "pack", "--silent", PACKAGE], cwd=tmp, check=True,
                   stdout=subprocess.DEVNULL)
    tgz = [f for f in os.listdir(tmp) if f.endswith(".tgz")][0]
    with tarfile.open(os.path.join(tmp, tgz)) as tar:
        tar.extractall(tmp)
    return os.path.join(tmp, "package")


# --- glyph data -------------------------------------------------------------

def merged_order(fonts):
    """One glyph order that keeps the relative order of every subset.

    The subsets keep the order of the font they were cut from, so such an
    order exists, and every coverage table stays sorted by glyph id.
    """
    after, indegree = {}, {}
    for font in fonts:
        order = font.getGlyphOrder()
        for name in order:
            after.setdefault(name, set())
            indegree.setdefault(name, 0)
        for a, b in zip(order, order[1:]):
            if b not in after[a]:
                after[a].add(b)
                indegree[b] += 1
    first_seen = {}
    for font in fonts:
        for name in font.getGlyphOrder():
            first_seen.setdefault(name, len(first_seen))
    ready = sorted((n for n, d in indegree.items() if d == 0), key=first_seen.get)
    order = []
    while ready:
        name = ready.pop(0)
        order.append(name)
        for b in sorted(after[name], key=first_seen.get):
            indegree[b] -= 1
            if indegree[b] == 0:
                ready.append(b)
        ready.sort(key=first_seen.get)
    if len(order) != len(indegree):
        sys.exit("the subsets disagree on the glyph order")
    return order


def merge_glyphs(base, others):
    order = merged_order([base] + others)
    glyf, hmtx, gvar = base["glyf"], base["hmtx"], base["gvar"]
    for name in base.getGlyphOrder():
        glyf[name]  # expands: components by name, not by id
    for font in others:
        for name in font.getGlyphOrder():
            if name in glyf.glyphs:
                continue
            glyf.glyphs[name] = font["glyf"][name]
            hmtx.metrics[name] = font["hmtx"].metrics[name]
            gvar.variations[name] = font["gvar"].variations.get(name, [])
    glyf.glyphOrder = order
    base.setGlyphOrder(order)
    return order


def merge_cmap(base, others):
    mapping = {}
    for font in [base] + others:
        for code, name in font.getBestCmap().items():
            if mapping.setdefault(code, name) != name:
                sys.exit("U+%04X maps to %s and %s" % (code, mapping[code], name))
    for table in base["cmap"].tables:
        table.cmap = {c: n for c, n in mapping.items() if c <= 0xFFFF}
    return mapping


def merge_os2(base, others):
    os2 = base["OS/2"]
    for font in others:
        other = font["OS/2"]
        os2.ulUnicodeRange1 |= other.ulUnicodeRange1
        os2.ulUnicodeRange2 |= other.ulUnicodeRange2
        os2.ulUnicodeRange3 |= other.ulUnicodeRange3
        os2.ulUnicodeRange4 |= other.ulUnicodeRange4
        os2.ulCodePageRange1 |= other.ulCodePageRange1
        os2.ulCodePageRange2 |= other.ulCodePageRange2


# --- variation stores -------------------------------------------------------

def append_varstore(dst, src):
    """Appends src's deltas to dst; returns old varidx -> new varidx."""
    def key(region):
        return tuple((a.StartCoord, a.PeakCoord, a.EndCoord)
                     for a in region.VarRegionAxis)
    keys = [key(r) for r in dst.VarRegionList.Region]
    region_map = []
    for region in src.VarRegionList.Region:
        k = key(region)
        if k not in keys:
            dst.VarRegionList.Region.append(region)
            keys.append(k)
        region_map.append(keys.index(k))
    dst.VarRegionList.RegionCount = len(keys)
    outer = len(dst.VarData)
    mapping = {}
    for i, data in enumerate(src.VarData):
        data.VarRegionIndex = [region_map[r] for r in data.VarRegionIndex]
        dst.VarData.append(data)
        for j in range(len(data.Item)):
            mapping[(i << 16) | j] = ((outer + i) << 16) | j
    dst.VarDataCount = len(dst.VarData)
    mapping[0xFFFFFFFF] = 0xFFFFFFFF
    return mapping


def merge_hvar(base, others, order):
    hvar = base["HVAR"].table
    adv = dict(hvar.AdvWidthMap.mapping)
    for font in others:
        src = font["HVAR"].table
        mapping = append_varstore(hvar.VarStore, src.VarStore)
        for name, idx in src.AdvWidthMap.mapping.items():
            adv.setdefault(name, mapping[idx])
    hvar.AdvWidthMap.mapping = {n: adv[n] for n in order}


# --- layout -----------------------------------------------------------------

def subtables(lookup):
    for st in lookup.SubTable:
        yield st.ExtSubTable if lookup.LookupType in (7, 9) and hasattr(
            st, "ExtSubTable") else st


def shift_nested_lookups(obj, offset, seen):
    """Adds offset to every lookup index a contextual lookup refers to."""
    if id(obj) in seen:
        return
    seen.add(id(obj))
    if isinstance(obj, (ot.SubstLookupRecord, ot.PosLookupRecord)):
        obj.LookupListIndex += offset
        return
    if isinstance(obj, list):
        for item in obj:
            shift_nested_lookups(item, offset, seen)
    elif isinstance(obj, ot.BaseTable) and not isinstance(obj, (ot.Coverage, ot.ClassDef)):
        for value in vars(obj).values():
            if isinstance(value, (list, ot.BaseTable)):
                shift_nested_lookups(value, offset, seen)


def filter_pairs(lookup, earlier):
    """Drops the kerning pairs that an earlier subset already applies.

    earlier is a list of glyph-name sets; a pair is known when both of its
    glyphs are in one of them (the subsets keep every pair of their glyphs).
    """
    def sig(name):
        return frozenset(i for i, names in enumerate(earlier) if name in names)

    new_subtables = []
    for wrapper in lookup.SubTable:
        if lookup.LookupType == 9:
            st, kind = wrapper.ExtSubTable, wrapper.ExtensionLookupType
        else:
            st, kind = wrapper, lookup.LookupType
        if kind != 2:
            new_subtables.append(wrapper)
            continue
        kept = []
        if st.Format == 1:
            glyphs, sets = [], []
            for first, pairset in zip(st.Coverage.glyphs, st.PairSet):
                s = sig(first)
                pairset.PairValueRecord = [r for r in pairset.PairValueRecord
                                           if not (s & sig(r.SecondGlyph))]
                pairset.PairValueCount = len(pairset.PairValueRecord)
                if pairset.PairValueRecord:
                    glyphs.append(first)
                    sets.append(pairset)
            if glyphs:
                st.Coverage.glyphs, st.PairSet = glyphs, sets
                st.PairSetCount = len(sets)
                kept.append(st)
        else:
            # Glyphs dropped from ClassDef2 fall into class 0, so it must be empty.
            for rec in st.Class1Record:
                zero = rec.Class2Record[0]
                for value in (getattr(zero, "Value1", None), getattr(zero, "Value2", None)):
                    if value is not None and any(vars(value).values()):
                        sys.exit("kerning on class 0 is not supported")
            groups = {}
            for first in st.Coverage.glyphs:
                groups.setdefault(sig(first), []).append(first)
            for s, firsts in groups.items():
                part = st if len(groups) == 1 else copy.deepcopy(st)
                part.Coverage.glyphs = firsts
                if s:
                    part.ClassDef2.classDefs = {
                        g: c for g, c in part.ClassDef2.classDefs.items()
                        if not (s & sig(g))}
                    if not part.ClassDef2.classDefs:
                        continue
                kept.append(part)
        for part in kept:
            if lookup.LookupType == 9:
                ext = copy.copy(wrapper)
                ext.ExtSubTable = part
                new_subtables.append(ext)
            else:
                new_subtables.append(part)
    lookup.SubTable = new_subtables
    lookup.SubTableCount = len(new_subtables)
    return bool(new_subtables)


def langsys_features(table, script_tag, lang_tag):
    """The feature indices a shaper would take for this script and language."""
    scripts = {r.ScriptTag: r.Script for r in table.ScriptList.ScriptRecord}
    script = scripts.get(script_tag) or scripts.get("DFLT") or scripts.get("latn")
    if script is None:
        return []
    langsys = script.DefaultLangSys
    for rec in script.LangSysRecord:
        if rec.LangSysTag == lang_tag:
            langsys = rec.LangSys
    if langsys is None:
        return []
    required = [] if langsys.ReqFeatureIndex == 0xFFFF else [langsys.ReqFeatureIndex]
    return required + list(langsys.FeatureIndex)


def merge_layout(tag, fonts, glyph_sets, markset_offsets):
    tables = [f[tag].table for f in fonts]
    lookups, offsets = [], []
    for k, table in enumerate(tables):
        offsets.append(len(lookups))
        for lookup in table.LookupList.Lookup:
            if lookup.LookupFlag & 0x10:
                lookup.MarkFilteringSet += markset_offsets[k]
            if offsets[k]:
                seen = set()
                for st in subtables(lookup):
                    shift_nested_lookups(st, offsets[k], seen)
        for lookup in table.LookupList.Lookup:
            lookups.append(lookup)
    # Kerning pairs present in an earlier subset would be applied twice.
    if tag == "GPOS":
        for k, table in enumerate(tables[1:], 1):
            for lookup in table.LookupList.Lookup:
                filter_pairs(lookup, glyph_sets[:k])

    def lookups_of(k, feature):
        return [i + offsets[k] for i in feature.LookupListIndex]

    # One feature per script, language and feature tag: a shaper takes only
    # the first feature of a tag that a language lists.
    script_tags, lang_tags = [], {}
    for table in tables:
        for rec in table.ScriptList.ScriptRecord:
            if rec.ScriptTag not in script_tags:
                script_tags.append(rec.ScriptTag)
            langs = lang_tags.setdefault(rec.ScriptTag, [])
            for lrec in rec.Script.LangSysRecord:
                if lrec.LangSysTag not in langs:
                    langs.append(lrec.LangSysTag)

    features = []      # [tag, lookup indices, [(font, old feature index)]]
    feature_ids = {}   # (tag, lookups, sources) -> index in features

    def feature_for(parts):
        by_tag = {}
        for k, fi in parts:
            rec = tables[k].FeatureList.FeatureRecord[fi]
            entry = by_tag.setdefault(rec.FeatureTag, ([], []))
            entry[0].extend(lookups_of(k, rec.Feature))
            entry[1].append((k, fi))
        ids = []
        for ftag, (idx, sources) in sorted(by_tag.items()):
            key = (ftag, tuple(sorted(set(idx))), tuple(sources))
            if key not in feature_ids:
                feature_ids[key] = len(features)
                features.append(key)
            ids.append(feature_ids[key])
        return ids

    langsys_map = {}
    for stag in sorted(script_tags):
        for ltag in [None] + sorted(lang_tags[stag]):
            parts = []
            for k, table in enumerate(tables):
                parts += [(k, fi) for fi in langsys_features(table, stag, ltag)]
            langsys_map[(stag, ltag)] = feature_for(parts)

    # Feature list sorted by tag, as the format recommends.
    order = sorted(range(len(features)), key=lambda i: (features[i][0], i))
    new_index = {old: new for new, old in enumerate(order)}
    out = tables[0]
    out.LookupList.Lookup = lookups
    out.LookupList.LookupCount = len(lookups)
    out.FeatureList.FeatureRecord = []
    for i in order:
        ftag, idx, _ = features[i]
        rec = ot.FeatureRecord()
        rec.FeatureTag = ftag
        rec.Feature = ot.Feature()
        rec.Feature.FeatureParams = None
        rec.Feature.LookupListIndex = list(idx)
        rec.Feature.LookupCount = len(idx)
        out.FeatureList.FeatureRecord.append(rec)
    out.FeatureList.FeatureCount = len(order)

    def make_langsys(ids):
        ls = ot.LangSys()
        ls.LookupOrder = None
        ls.ReqFeatureIndex = 0xFFFF
        ls.FeatureIndex = sorted(new_index[i] for i in ids)
        ls.FeatureCount = len(ls.FeatureIndex)
        return ls

    out.ScriptList.ScriptRecord = []
    for stag in sorted(script_tags):
        rec = ot.ScriptRecord()
        rec.ScriptTag = stag
        rec.Script = ot.Script()
        rec.Script.DefaultLangSys = make_langsys(langsys_map[(stag, None)])
        rec.Script.LangSysRecord = []
        for ltag in sorted(lang_tags[stag]):
            lrec = ot.LangSysRecord()
            lrec.LangSysTag = ltag
            lrec.LangSys = make_langsys(langsys_map[(stag, ltag)])
            rec.Script.LangSysRecord.append(lrec)
        rec.Script.LangSysCount = len(rec.Script.LangSysRecord)
        out.ScriptList.ScriptRecord.append(rec)
    out.ScriptList.ScriptCount = len(out.ScriptList.ScriptRecord)

    merge_feature_variations(tables, features, new_index, lookups_of)


def merge_feature_variations(tables, features, new_index, lookups_of):
    """Rebuilds the weight-dependent substitutions on the merged features."""
    variations = [getattr(t, "FeatureVariations", None) for t in tables]
    present = [v for v in variations if v is not None]
    if not present:
        return

    def conditions(record):
        return tuple((c.AxisIndex, c.FilterRangeMinValue, c.FilterRangeMaxValue)
                     for c in record.ConditionSet.ConditionTable)

    records = present[0].FeatureVariationRecord
    for v in present[1:]:
        if [conditions(r) for r in v.FeatureVariationRecord] != \
                [conditions(r) for r in records]:
            sys.exit("subsets disagree on their feature variations")
    for r, record in enumerate(records):
        subs = []
        for i, (_, _, sources) in enumerate(features):
            changed, idx = False, []
            for k, fi in sources:
                feature = tables[k].FeatureList.FeatureRecord[fi].Feature
                v = variations[k]
                if v is not None:
                    for s in v.FeatureVariationRecord[r].FeatureTableSubstitution.SubstitutionRecord:
                        if s.FeatureIndex == fi:
                            feature, changed = s.Feature, True
                idx.extend(lookups_of(k, feature))
            if changed:
                s = ot.FeatureTableSubstitutionRecord()
                s.FeatureIndex = new_index[i]
                s.Feature = ot.Feature()
                s.Feature.FeatureParams = None
                s.Feature.LookupListIndex = sorted(set(idx))
                s.Feature.LookupCount = len(s.Feature.LookupListIndex)
                subs.append(s)
        subs.sort(key=lambda s: s.FeatureIndex)
        fts = record.FeatureTableSubstitution
        fts.SubstitutionRecord = subs
        fts.SubstitutionCount = len(subs)
    tables[0].FeatureVariations = present[0]


def merge_gdef(base, others):
    gdef = base["GDEF"].table
    sets = gdef.MarkGlyphSetsDef.Coverage if gdef.MarkGlyphSetsDef else []
    offsets = [0]
    classes = gdef.GlyphClassDef.classDefs
    for font in others:
        src = font["GDEF"].table
        offsets.append(len(sets))
        if src.MarkGlyphSetsDef:
            sets.extend(src.MarkGlyphSetsDef.Coverage)
        for name, cls in src.GlyphClassDef.classDefs.items():
            classes.setdefault(name, cls)
        mapping = append_varstore(gdef.VarStore, src.VarStore)
        if "GPOS" in font:
            font["GPOS"].table.remap_device_varidxes(mapping)
    if gdef.MarkGlyphSetsDef:
        gdef.MarkGlyphSetsDef.Coverage = sets
        gdef.MarkGlyphSetsDef.MarkSetCount = len(sets)
    return offsets


def add_right_arrow(font):
    """Adds U+2192, which no subset of the package carries.

    It is the up arrow turned a quarter clockwise about its centre, so it
    keeps the up arrow's weight variations and its constant advance.
    """
    glyf, gvar = font["glyf"], font["gvar"]
    up = glyf["arrowup"]
    pts = list(up.coordinates)
    cx = (min(x for x, _ in pts) + max(x for x, _ in pts)) / 2
    cy = (min(y for _, y in pts) + max(y for _, y in pts)) / 2
    advance, _ = font["hmtx"]["arrowup"]

    def turn(x, y):  # (x, y) relative to the centre -> (y, -x)
        return (y - cy + advance / 2, -(x - cx) + cy)

    arrow = copy.deepcopy(up)
    arrow.coordinates = GlyphCoordinates([turn(x, y) for x, y in pts])
    arrow.program = ttProgram.Program()  # the up arrow's hints no longer fit
    arrow.program.fromBytecode(b"")
    arrow.recalcBounds(glyf)

    ends = list(up.endPtsOfContours)
    variations = []
    for tv in gvar.variations.get("arrowup", []):
        deltas = iup_delta(tv.coordinates[:len(pts)], pts, ends) \
            if None in tv.coordinates[:len(pts)] else tv.coordinates[:len(pts)]
        moved = [(x + dx, y + dy) for (x, y), (dx, dy) in zip(pts, deltas)]
        # Keep the turned arrow centred in its unchanged advance.
        dcx = (min(x for x, _ in moved) + max(x for x, _ in moved)) / 2 - cx
        dcy = (min(y for _, y in moved) + max(y for _, y in moved)) / 2 - cy
        coords = [(round(dy - dcy), round(-(dx - dcx))) for dx, dy in deltas]
        coords += [(0, 0)] * 4  # phantom points: the advance does not vary
        variations.append(TupleVariation(dict(tv.axes), coords))

    order = font.getGlyphOrder() + ["arrowright"]
    glyf.glyphs["arrowright"] = arrow
    glyf.glyphOrder = order
    font.setGlyphOrder(order)
    font["hmtx"].metrics["arrowright"] = (advance, arrow.xMin)
    gvar.variations["arrowright"] = variations
    hvar_map = font["HVAR"].table.AdvWidthMap.mapping
    hvar_map["arrowright"] = hvar_map["arrowup"]
    classes = font["GDEF"].table.GlyphClassDef.classDefs
    classes["arrowright"] = classes.get("arrowup", 1)
    for table in font["cmap"].tables:
        table.cmap[0x2192] = "arrowright"


def build(package_dir, out_dir):
    paths = [os.path.join(package_dir, "files", "montserrat-%s-wght-normal.woff2" % s)
             for s in SUBSETS]
    # Decompile everything up front: glyph ids change once glyphs are added.
    fonts = [TTFont(p, lazy=False, recalcTimestamp=False) for p in paths]
    for font in fonts:
        font.ensureDecompiled(recurse=True)
        for table in font["cmap"].tables:
            table.ensureDecompiled()
    base, others = fonts[0], fonts[1:]
    glyph_sets = [set(f.getGlyphOrder()) for f in fonts]

    merge_glyphs(base, others)
    merge_cmap(base, others)
    merge_os2(base, others)
    merge_hvar(base, others, base.getGlyphOrder())
    markset_offsets = merge_gdef(base, others)
    for tag in ("GSUB", "GPOS"):
        merge_layout(tag, fonts, glyph_sets, markset_offsets)
    if 0x2192 not in base.getBestCmap():
        add_right_arrow(base)
    base["post"].extraNames = []
    base["post"].mapping = {}

    base.flavor = None
    os.makedirs(out_dir, exist_ok=True)
    out = os.path.join(out_dir, "Montserrat-VariableFont_wght.ttf")
    base.save(out)

    with open(os.path.join(package_dir, "LICENSE"), encoding="utf-8") as f:
        licence = f.read()
    # The package's first line also credits the italic file, which we do not ship.
    body = licence[licence.index("\n"):]
    with open(os.path.join(out_dir, "OFL.txt"), "w", encoding="utf-8") as f:
        f.write(COPYRIGHT + body)
    return out


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap = argparse.ArgumentParser()
    ap.add_argument("--package", help="unpacked npm package folder")
    ap.add_argument("--out-dir", default=os.path.join(root, "ui", "fonts"))
    args = ap.parse_args()
    if args.package:
        print(build(args.package, args.out_dir))
        return
    with tempfile.TemporaryDirectory() as tmp:
        print(build(fetch_package(tmp), args.out_dir))


if __name__ == "__main__":
    main()
