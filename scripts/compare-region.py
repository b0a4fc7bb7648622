"""Compares a region's tiles with the whole-file run: the DTM cell by cell, the points' classes.

Usage: compare-region.py WHOLE.tif TILE_DTM_FOLDER WHOLE_CLASSIFIED.las TILE_CLASSIFIED_FOLDER
Run by scripts/compare-region; needs GDAL's Python module and numpy (/usr/bin/python3 on Debian).
"""

import glob
import os
import struct
import sys

import numpy as np
from osgeo import gdal

gdal.UseExceptions()


def read_raster(path):
    data = gdal.Open(path)
    band = data.GetRasterBand(1)
    values = band.ReadAsArray().astype(np.float64)
    nodata = band.GetNoDataValue()
    if nodata is not None and not np.isnan(nodata):
        values[values == nodata] = np.nan
    return data.GetGeoTransform(), values


def compare_dtm(whole_path, folder):
    transform, whole = read_raster(whole_path)
    x0, cell, _, y0, _, dy = transform
    mosaic = np.full(whole.shape, np.nan)
    covered = np.zeros(whole.shape, dtype=np.int32)
    outside = 0
    for path in sorted(glob.glob(os.path.join(folder, "*.tif"))):
        t, values = read_raster(path)
        col = int(round((t[0] - x0) / cell))
        row = int(round((t[3] - y0) / dy))
        rows, cols = values.shape
        have = ~np.isnan(values)
        r0, c0 = max(row, 0), max(col, 0)
        r1, c1 = min(row + rows, whole.shape[0]), min(col + cols, whole.shape[1])
        outside += int(have.sum()) - int(have[r0 - row:r1 - row, c0 - col:c1 - col].sum())
        part = values[r0 - row:r1 - row, c0 - col:c1 - col]
        mine = have[r0 - row:r1 - row, c0 - col:c1 - col]
        covered[r0:r1, c0:c1] += mine
        target = mosaic[r0:r1, c0:c1]
        target[mine] = part[mine]
    expected = ~np.isnan(whole)
    missing = int((expected & (covered == 0)).sum())
    doubled = int((covered > 1).sum())
    extra = int((~expected & (covered > 0)).sum()) + outside
    both = expected & (covered > 0)
    diff = np.abs(mosaic[both] - whole[both])
    cells = int(expected.sum())
    within = int((diff <= 0.01).sum())
    print(f"DTM cells: {cells} in the whole run, {missing} missing, {doubled} doubled, {extra} beyond it")
    print(f"DTM: {within / cells * 100:.4f} % within 1 cm, {int((diff > 0.01).sum())} cells > 1 cm, "
          f"{int((diff > 0.1).sum())} > 10 cm, max {diff.max() if diff.size else 0:.4f}")
    return missing == 0 and doubled == 0 and extra == 0


def read_points(path):
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 96)[0]
    fmt = data[104] & 0x3F
    length = struct.unpack_from("<H", data, 105)[0]
    count = struct.unpack_from("<I", data, 107)[0]
    if count == 0 and data[25] >= 4:
        count = struct.unpack_from("<Q", data, 247)[0]
    records = np.frombuffer(data, dtype=np.uint8, count=count * length, offset=offset).reshape(count, length)
    at = 16 if fmt >= 6 else 15
    classes = records[:, at] & (0xFF if fmt >= 6 else 0x1F)
    rest = np.ascontiguousarray(np.delete(records, at, axis=1))
    keys = rest.view(np.dtype((np.void, rest.shape[1]))).ravel()
    return keys, classes


def compare_points(whole_path, folder):
    keys, classes = read_points(whole_path)
    parts = [read_points(p) for p in sorted(glob.glob(os.path.join(folder, "*.la[sz]")))]
    tile_keys = np.concatenate([k for k, _ in parts])
    tile_classes = np.concatenate([c for _, c in parts])
    if len(tile_keys) != len(keys):
        print(f"Points: {len(tile_keys)} in the tiles, {len(keys)} in the whole file")
        return False
    a = np.argsort(keys, kind="stable")
    b = np.argsort(tile_keys, kind="stable")
    if not np.array_equal(keys[a], tile_keys[b]):
        print("Points: the tiles do not hold the whole file's records")
        return False
    same = int((classes[a] == tile_classes[b]).sum())
    print(f"Points: {len(keys)}, {same / len(keys) * 100:.4f} % with the whole-file class "
          f"({len(keys) - same} differ)")
    return True


def main():
    whole_tif, dtm_folder, whole_las, classified_folder = sys.argv[1:5]
    ok = compare_dtm(whole_tif, dtm_folder)
    ok = compare_points(whole_las, classified_folder) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
