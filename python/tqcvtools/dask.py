# tqcvtools.dask: the labelling and blob tables of chunked images (dask arrays, for example read
# from zarr) and of batches of image files, computed by Dask on the local machine or a cluster.
"""Blobs of images larger than one machine's memory, and of batches of millions of files, on Dask.

label(array)         a lazy label array with label()'s numbering of the whole image
table(array)         a dask DataFrame whose rows are label(whole).table(...)'s, in its order
measure_files(paths) a dask DataFrame of every blob of every file, one row per blob

How a chunked image is labelled. Each chunk is labelled on its own (label_image) and gives back
little: its labels along its four edges, the first pixel and box of each blob that touches an
edge, and how many blobs start in each of its rows. The pieces that meet across chunk edges
(8-connected) are joined into the image's blobs on the client, which then knows every blob's
first pixel, so every blob's number in the raster order of first pixels, without ever holding
more than the chunks' edges. A second pass relabels each chunk with those numbers. For the
table, the blobs that lie inside one chunk are measured from that chunk, placed where they lie
in the whole image (label(..., origin=, image_shape=)), so every feature is the whole image's;
a blob that crosses chunk edges is labelled from a window round it, read from the array. Such a
window must fit a worker's memory: a blob that spans the whole image needs the whole image.
"""

import numpy as np

import dask
import dask.array as da
import dask.dataframe as dd
import pandas as pd

from . import _core

__all__ = ["label", "table", "measure_files"]


# ---- Checks ------------------------------------------------------------------------------------

def _check_array(array):
    if not isinstance(array, da.Array):
        raise TypeError(f"array: expected a dask array, got {type(array).__name__}")
    if array.ndim != 2:
        raise ValueError(f"array: expected a 2-D array, got {array.ndim} dimensions")
    if any(np.isnan(c).any() for c in map(np.asarray, array.chunks)):
        raise ValueError("array: chunk sizes unknown; call array.compute_chunk_sizes() first")


def _check_threshold(threshold):
    # A level or band applies pixel by pixel, so chunk by chunk; a method's levels come from the
    # whole image (Otsu's, Li's, ...) or from windows across chunk edges, which no chunk knows.
    if isinstance(threshold, str):
        raise ValueError(
            f"threshold {threshold!r}: give a number or a (low, high) pair; a method chooses "
            "its levels from the whole image, or from windows across chunk edges, which no "
            "chunk has (a global method's level can come from a sample: "
            "tqcvtools.threshold(sample, 'otsu'))")


# ---- Pass 1: what each chunk tells the client ---------------------------------------------------

def _chunk_labels(block, threshold, background):
    labels, stats = _core.label_image(np.ascontiguousarray(block), threshold=threshold,
                                      background=background)
    return labels, stats


def _summary(block, origin, threshold, background):
    """What the client needs of one chunk: its edges, its edge blobs and its row counts."""
    labels, stats = _chunk_labels(block, threshold, background)
    y0, x0 = origin
    h, w = labels.shape
    edges = (labels[0].copy(), labels[-1].copy(), labels[:, 0].copy(), labels[:, -1].copy())
    touching = np.unique(np.concatenate(edges))
    touching = touching[touching > 0]
    index = touching - 1
    pieces = {
        "label": touching.astype(np.int64),
        "first_y": stats["min_y"][index] + y0,
        "first_x": stats["min_x_at_min_y"][index] + x0,
        "min_x": stats["min_x"][index] + x0,
        "min_y": stats["min_y"][index] + y0,
        "max_x": stats["max_x"][index] + x0,
        "max_y": stats["max_y"][index] + y0,
    }
    rows = np.bincount(stats["min_y"], minlength=h).astype(np.int64)
    return {"origin": origin, "shape": (h, w), "count": len(stats["min_y"]), "rows": rows,
            "edges": edges, "pieces": pieces}


def _origins(chunks):
    """The (row, column) of each chunk's first pixel, by chunk index."""
    ys = np.concatenate([[0], np.cumsum(chunks[0])[:-1]]).astype(int)
    xs = np.concatenate([[0], np.cumsum(chunks[1])[:-1]]).astype(int)
    return ys, xs


def _summaries(array, threshold, background):
    ys, xs = _origins(array.chunks)
    blocks = array.to_delayed()
    out = {}
    for i, y in enumerate(ys):
        for j, x in enumerate(xs):
            out[i, j] = dask.delayed(_summary, pure=True)(
                blocks[i, j], (int(y), int(x)), threshold, background)
    return out


# ---- Pass 2: the joins and the numbering, on the client ------------------------------------------

def _pairs(a, b, along):
    """Label pairs of 8-connected pixels across an edge: a and b are the two rows of labels that
    face each other (equal length); along 0 compares only facing pixels, 1 their neighbours too."""
    found = []
    for shift in (-1, 0, 1) if along else (0,):
        if shift < 0:
            left, right = a[1:], b[:-1]
        elif shift > 0:
            left, right = a[:-1], b[1:]
        else:
            left, right = a, b
        both = (left > 0) & (right > 0)
        found.append(np.stack([left[both], right[both]], axis=1))
    return np.unique(np.concatenate(found), axis=0) if found else np.zeros((0, 2), np.int64)


def _components(count, links):
    """Connected components of nodes 0..count-1 joined by the (a, b) rows of links: each node's
    component as the least node in it (union-find with path halving; the links are the pieces
    that meet across chunk edges, so their count is bounded by the edges' length)."""
    parent = list(range(count))
    for a, b in links.tolist():
        while parent[a] != a:
            parent[a] = parent[parent[a]]
            a = parent[a]
        while parent[b] != b:
            parent[b] = parent[parent[b]]
            b = parent[b]
        if a < b:
            parent[b] = a
        elif b < a:
            parent[a] = b
    for k in range(count):  # roots are the least nodes: ascending, each parent is final
        parent[k] = parent[parent[k]]
    return np.array(parent, dtype=np.int64)


class _Numbering:
    """The whole image's blobs from the chunks' summaries: each edge piece's blob, each blob's
    first pixel, box and number, and each chunk's map from its labels to numbers."""

    def __init__(self, summaries, grid):
        self.grid = grid
        self.summaries = summaries
        ny, nx = grid
        # The pieces: every edge blob of every chunk, chunk by chunk.
        first, box, label, start = [], [], [], {}
        total = 0
        for i in range(ny):
            for j in range(nx):
                p = summaries[i, j]["pieces"]
                start[i, j] = total
                total += len(p["label"])
                label.append(p["label"])
                first.append(np.stack([p["first_y"], p["first_x"]], axis=1))
                box.append(np.stack([p["min_x"], p["min_y"], p["max_x"], p["max_y"]], axis=1))
        self.start = start  # chunk -> index of its first piece
        self.label = np.concatenate(label).astype(np.int64)
        self.first = np.concatenate(first).reshape(-1, 2).astype(np.int64)
        self.box = np.concatenate(box).reshape(-1, 4).astype(np.int64)
        self.piece_count = total
        self._join()
        self._number()

    def _pieces(self, i, j):
        """Indices of chunk (i, j)'s pieces (their labels ascend)."""
        begin = self.start[i, j]
        return begin, begin + len(self.summaries[i, j]["pieces"]["label"])

    def _piece_of(self, i, j, labels):
        begin, end = self._pieces(i, j)
        return begin + np.searchsorted(self.label[begin:end], labels)

    def _join(self):
        ny, nx = self.grid
        s = self.summaries
        links = []

        def link(i, j, a, k, l, b):
            links.append(np.stack([self._piece_of(i, j, a), self._piece_of(k, l, b)], axis=1))

        for i in range(ny):
            for j in range(nx):
                bottom, right = s[i, j]["edges"][1], s[i, j]["edges"][3]
                if i + 1 < ny:  # the chunk below
                    p = _pairs(bottom, s[i + 1, j]["edges"][0], 1)
                    link(i, j, p[:, 0], i + 1, j, p[:, 1])
                if j + 1 < nx:  # the chunk to the right
                    p = _pairs(right, s[i, j + 1]["edges"][2], 1)
                    link(i, j, p[:, 0], i, j + 1, p[:, 1])
                # Corners touch diagonally: the bottom-right pixel with the top-left one of the
                # chunk below to the right, the bottom-left with the top-right below to the left.
                if i + 1 < ny and j + 1 < nx:
                    a, b = bottom[-1], s[i + 1, j + 1]["edges"][0][0]
                    if a > 0 and b > 0:
                        link(i, j, [a], i + 1, j + 1, [b])
                if i + 1 < ny and j > 0:
                    a, b = bottom[0], s[i + 1, j - 1]["edges"][0][-1]
                    if a > 0 and b > 0:
                        link(i, j, [a], i + 1, j - 1, [b])
        links = np.concatenate(links) if links else np.zeros((0, 2), np.int64)
        self.component = _components(self.piece_count, links)

    def _number(self):
        ny, nx = self.grid
        s = self.summaries
        n = self.piece_count
        # Each blob's first piece: the least (first_y, first_x) of its pieces.
        order = np.lexsort((self.first[:, 1], self.first[:, 0], self.component))
        heads = np.ones(n, bool)
        heads[1:] = self.component[order][1:] != self.component[order][:-1]
        self.first_piece = np.empty(n, np.int64)
        self.first_piece[order] = order[heads][np.cumsum(heads) - 1]
        self.is_first = self.first_piece == np.arange(n)
        self.pieces_of_blob = np.bincount(self.first_piece, minlength=n)
        # A blob's box: the union of its pieces'.
        self.blob_box = self.box.copy()
        for column, reduce in ((0, np.minimum), (1, np.minimum), (2, np.maximum),
                               (3, np.maximum)):
            reduce.at(self.blob_box[:, column], self.first_piece, self.box[:, column])
        # Rows of first pixels: a piece that is not its blob's first starts no blob.
        self.skipped = {}
        rows = {}
        for i in range(ny):
            for j in range(nx):
                begin, end = self._pieces(i, j)
                not_first = ~self.is_first[begin:end]
                self.skipped[i, j] = self.label[begin:end][not_first]
                r = s[i, j]["rows"].copy()
                np.subtract.at(r, self.first[begin:end][not_first, 0] - s[i, j]["origin"][0], 1)
                rows[i, j] = r
        # Numbers: the blobs of all rows above, then of the chunks to the left in the same
        # row, then the rank in the chunk's row.
        self.row_base = {}
        total = 0
        for i in range(ny):
            per_chunk = np.stack([rows[i, j] for j in range(nx)])
            left = np.cumsum(per_chunk, axis=0) - per_chunk
            row_totals = per_chunk.sum(axis=0)
            above = total + np.concatenate([[0], np.cumsum(row_totals)[:-1]])
            for j in range(nx):
                self.row_base[i, j] = 1 + above + left[j]
            total += int(row_totals.sum())
        self.total = total
        # Every piece takes its blob's number: the first piece's counted number.
        self.ids = np.zeros(n, np.int64)
        for i in range(ny):
            for j in range(nx):
                begin, end = self._pieces(i, j)
                firsts = np.flatnonzero(self.is_first[begin:end]) + begin
                self.ids[firsts] = self._counted(i, j, self.label[firsts])
        self.ids = self.ids[self.first_piece]

    def _counted(self, i, j, labels):
        """The numbers of chunk (i, j)'s labels that start blobs."""
        labels = np.asarray(labels, np.int64)
        original = self.summaries[i, j]["rows"]
        ends = np.cumsum(original)
        row_start = 1 + ends - original  # the first label of each row
        row = np.searchsorted(ends, labels - 1, side="right")
        skipped = self.skipped[i, j]
        before = np.searchsorted(skipped, labels) - np.searchsorted(skipped, row_start[row])
        return self.row_base[i, j][row] + (labels - row_start[row]) - before

    def chunk_map(self, i, j):
        """The numbers of chunk (i, j)'s labels 0..count, 0 staying 0."""
        count = self.summaries[i, j]["count"]
        numbers = np.zeros(count + 1, np.int64)
        if count:
            numbers[1:] = self._counted(i, j, np.arange(1, count + 1))
        begin, end = self._pieces(i, j)
        numbers[self.label[begin:end]] = self.ids[begin:end]
        return numbers

    def single(self, i, j):
        """Which of chunk (i, j)'s labels 0..count are blobs that lie in the chunk alone."""
        begin, end = self._pieces(i, j)
        keep = np.ones(self.summaries[i, j]["count"] + 1, bool)
        keep[0] = False
        cut = self.pieces_of_blob[self.first_piece[begin:end]] > 1
        keep[self.label[begin:end][cut]] = False
        return keep

    def crossing(self):
        """The blobs of more than one piece: (number, first pixel (y, x), box) of each."""
        wanted = np.flatnonzero(self.is_first & (self.pieces_of_blob > 1))
        return [(int(self.ids[k]), (int(self.first[k, 0]), int(self.first[k, 1])),
                 tuple(int(v) for v in self.blob_box[k])) for k in wanted]


def _numbering(array, threshold, background):
    summaries = _summaries(array, threshold, background)
    grid = (len(array.chunks[0]), len(array.chunks[1]))
    keys = sorted(summaries)
    computed = dask.compute(*[summaries[k] for k in keys])
    return _Numbering(dict(zip(keys, computed)), grid)


# ---- label ----------------------------------------------------------------------------------------

def _relabel(block, numbers, threshold, background, dtype):
    labels, _ = _chunk_labels(block, threshold, background)
    return numbers[labels].astype(dtype)


def label(array, threshold=None, background=0):
    """A lazy label array of the whole image, numbered as tqcvtools.label(whole) numbers.

    array: a 2-D dask array (for example da.from_zarr(...)) of a dtype label() takes. threshold
    and background as label()'s, except "otsu" (the whole image's level, which no chunk knows:
    give the level). The chunks' edges are computed at once; the result is lazy and relabels
    chunk by chunk, labelling each chunk again so that no chunk's labels wait in memory. Its
    dtype is int32, or int64 when the image has more blobs than int32 counts.
    """
    _check_array(array)
    _check_threshold(threshold)
    numbering = _numbering(array, threshold, background)
    dtype = np.int32 if numbering.total < 2 ** 31 else np.int64
    blocks = array.to_delayed()
    rows = []
    for i in range(len(array.chunks[0])):
        row = []
        for j in range(len(array.chunks[1])):
            part = dask.delayed(_relabel, pure=True)(blocks[i, j], numbering.chunk_map(i, j),
                                                      threshold, background, dtype)
            row.append(da.from_delayed(part, (array.chunks[0][i], array.chunks[1][j]), dtype))
        rows.append(row)
    return da.block(rows)


# ---- table ------------------------------------------------------------------------------------------

def _placed_grey(grey, origin, shape):
    """A grey image of the whole image's shape holding the window's levels at their place.
    Its other pixels are never read; untouched, they cost no memory."""
    if grey is None:
        return None
    whole = np.zeros(shape, grey.dtype)
    y0, x0 = origin
    whole[y0:y0 + grey.shape[0], x0:x0 + grey.shape[1]] = grey
    return whole


def _rows(blobs, features, grey, picked, numbers, columns):
    values = blobs.table(features, image=grey)
    frame = pd.DataFrame({name: np.asarray(values[name])[picked] for name in columns})
    if "id" in frame:
        frame["id"] = numbers.astype(frame["id"].dtype)
    frame.index = pd.Index(numbers - 1)
    return frame


def _chunk_rows(block, grey, origin, shape, keep, numbers, features, threshold, background,
                columns):
    block = np.ascontiguousarray(block)
    blobs = _core.label(block, threshold=threshold, background=background, origin=origin,
                        image_shape=shape)
    picked = np.flatnonzero(keep[1:])
    placed = _placed_grey(None if grey is None else np.ascontiguousarray(grey), origin, shape)
    return _rows(blobs, features, placed, picked, numbers[1:][picked], columns)


def _assemble(blocks, window):
    """The pixels of window (y0, x0, y1, x1) from the chunks that hold them: a dict of
    (y, x) origin -> chunk."""
    y0, x0, y1, x1 = window
    some = next(iter(blocks.values()))
    out = np.empty((y1 - y0, x1 - x0), some.dtype)
    for (by, bx), block in blocks.items():
        top, left = max(y0, by), max(x0, bx)
        bottom, right = min(y1, by + block.shape[0]), min(x1, bx + block.shape[1])
        if top < bottom and left < right:
            out[top - y0:bottom - y0, left - x0:right - x0] = \
                block[top - by:bottom - by, left - bx:right - bx]
    return out


def _window_rows(blocks, greys, wanted, shape, features, threshold, background, columns):
    """The rows of the blobs that cross chunk edges, each labelled from a window round it that
    is assembled from the chunks it covers."""
    frames = []
    for number, first, window in wanted:
        origin = (window[0], window[1])
        blobs = _core.label(_assemble(blocks, window), threshold=threshold,
                            background=background, origin=origin, image_shape=shape)
        starts = [b.start_point for b in blobs]  # (x, y) in the whole image
        picked = np.array([starts.index((first[1], first[0]))])
        grey = None if greys is None else _placed_grey(_assemble(greys, window), origin, shape)
        frames.append(_rows(blobs, features, grey, picked, np.array([number]), columns))
    return pd.concat(frames) if frames else None


def _partition(parts, meta):
    frames = [p for p in parts if p is not None and len(p)]
    if not frames:
        return meta.copy()
    return pd.concat(frames).sort_index()


def _meta(features, grey_dtype):
    """The table's columns and dtypes, from a one-pixel image."""
    image = np.zeros((3, 3), np.uint8)
    image[1, 1] = 255
    grey = None if grey_dtype is None else np.zeros((3, 3), grey_dtype)
    values = _core.label(image).table(features, image=grey)
    return pd.DataFrame({k: np.asarray(v)[:0] for k, v in values.items()})


def table(array, features=None, threshold=None, image=None, background=0):
    """A dask DataFrame of the blobs' features: computed, exactly tqcvtools.label(whole).table(
    features, image=whole_grey) as a DataFrame, the same rows in the same order with the same
    values, whether a blob lies in one chunk or crosses any number of chunk edges.

    array: a 2-D dask array; image: the grey image as a dask array of the same shape (for the
    grey-level features), rechunked to the array's chunks when they differ. features, threshold
    and background as in label() and BlobSet.table(). The index is the blob's number - 1. One
    partition per row of chunks: the blobs whose first pixel lies in it, in order.
    """
    _check_array(array)
    _check_threshold(threshold)
    if image is not None:
        if not isinstance(image, da.Array) or image.shape != array.shape:
            raise ValueError(f"image: expected a dask array of shape {array.shape}")
        image = image.rechunk(array.chunks)
    meta = _meta(features, None if image is None else image.dtype)
    columns = list(meta.columns)
    numbering = _numbering(array, threshold, background)
    shape = tuple(int(n) for n in array.shape)
    ys, xs = _origins(array.chunks)
    blocks = array.to_delayed()
    greys = image.to_delayed() if image is not None else None
    # Blobs that cross chunk edges, by the row of chunks of their first pixel, each with a
    # window of a pixel round its box and the chunks that window covers.
    crossing = {}
    row_ends, column_ends = np.cumsum(array.chunks[0]), np.cumsum(array.chunks[1])
    for number, first, (x0, y0, x1, y1) in numbering.crossing():
        window = (max(y0 - 1, 0), max(x0 - 1, 0), min(y1 + 2, shape[0]), min(x1 + 2, shape[1]))
        rows = range(int(np.searchsorted(row_ends, window[0], side="right")),
                     int(np.searchsorted(row_ends, window[2] - 1, side="right")) + 1)
        spans = range(int(np.searchsorted(column_ends, window[1], side="right")),
                         int(np.searchsorted(column_ends, window[3] - 1, side="right")) + 1)
        row = int(np.searchsorted(row_ends, first[0], side="right"))
        entry = crossing.setdefault(row, ([], set()))
        entry[0].append((number, first, window))
        entry[1].update((a, b) for a in rows for b in spans)
    parts = []
    for i in range(len(array.chunks[0])):
        pieces = []
        for j in range(len(array.chunks[1])):
            keep = numbering.single(i, j)
            pieces.append(dask.delayed(_chunk_rows, pure=True)(
                blocks[i, j], None if greys is None else greys[i, j], (int(ys[i]), int(xs[j])),
                shape, keep, numbering.chunk_map(i, j), features, threshold, background, columns))
        if i in crossing:
            wanted, covered = crossing[i]
            origin = lambda a, b: (int(ys[a]), int(xs[b]))  # noqa: E731
            chunks = {origin(a, b): blocks[a, b] for a, b in sorted(covered)}
            grey_chunks = None if greys is None else {
                origin(a, b): greys[a, b] for a, b in sorted(covered)}
            pieces.append(dask.delayed(_window_rows, pure=True)(
                chunks, grey_chunks, wanted, shape, features, threshold, background, columns))
        parts.append(dask.delayed(_partition, pure=True)(pieces, meta))
    # Partition i holds the numbers from its first blob on: rows above it come first.
    firsts = [int(numbering.row_base[i, 0][0]) - 1 for i in range(len(array.chunks[0]))]
    divisions = firsts + [max(numbering.total - 1, firsts[-1])]
    if len(set(divisions)) != len(divisions):
        divisions = None
    return dd.from_delayed(parts, meta=meta, divisions=divisions, verify_meta=False)


# ---- measure_files ----------------------------------------------------------------------------------

# The columns label_image() gives, equal to the blob set's: features among them (and the id)
# need no boundaries.
_PIXEL_COLUMNS = set(_core.label_image(np.zeros((1, 1), np.uint8))[1])


def _file_table(image, features, threshold, background):
    names = None if features is None else [f for f in features if isinstance(f, str)]
    if names is not None and len(names) == len(features) and \
            set(names) <= _PIXEL_COLUMNS | {"id"}:
        _, table = _core.label_image(image, threshold=threshold, background=background)
        count = len(table["pixel_count"])
        return {name: (np.arange(1, count + 1) if name == "id" else table[name])
                for name in names}
    return _core.label(image, threshold=threshold, background=background).table(features)


def _file_rows(paths, features, threshold, background, columns):
    """One frame of the files' rows, made once from each column's arrays."""
    names, errors, counts = [], [], []
    values = {name: [] for name in columns}
    for path in paths:
        try:
            image = _core.load_image(path, _core.LOAD_GREY_ANY_DEPTH)
            table = _file_table(image, features, threshold, background)
        except Exception as error:  # the file's failure is its row; the batch goes on
            names.append(str(path))
            errors.append(str(error))
            counts.append(1)
            for name in columns:
                values[name].append(np.array([np.nan]))
            continue
        names.append(str(path))
        errors.append(None)
        counts.append(len(table[columns[0]]) if columns else 0)
        for name in columns:
            values[name].append(np.asarray(table[name], float))
    frame = pd.DataFrame({
        "image": np.repeat(np.array(names, dtype=object), counts),
        "error": np.repeat(np.array(errors, dtype=object), counts),
    })
    for name in columns:
        frame[name] = np.concatenate(values[name]) if values[name] else np.zeros(0)
    return frame


def measure_files(paths, features=None, threshold=None, background=0, files_per_partition=64):
    """A dask DataFrame with one row per blob of every file: the file's name ("image"), "error"
    (None) and the features of label(load_image(path, LOAD_GREY_ANY_DEPTH), threshold=...,
    background=...).table(features). A file that cannot be read or labelled gives one row with
    its name, the error's text and missing features (NaN; <NA> in the integer columns, which are
    pandas' Int64), and the others go on, as tqcv blobs does. Files
    are read and labelled where the partition runs: on a cluster, the workers must see the paths.
    Each partition takes files_per_partition files, in order.
    """
    paths = [str(p) for p in paths]
    if files_per_partition < 1:
        raise ValueError("files_per_partition: expected at least 1")
    meta = _meta(features, None)
    columns = list(meta.columns)
    meta = meta.astype({c: "Int64" for c in columns if meta[c].dtype.kind in "iu"})
    meta.insert(0, "error", pd.Series([], dtype=object))
    meta.insert(0, "image", pd.Series([], dtype=object))
    parts = [dask.delayed(_file_rows, pure=True)(paths[k:k + files_per_partition], features,
                                                 threshold, background, columns)
             for k in range(0, len(paths), files_per_partition)]
    if not parts:
        return dd.from_pandas(meta, npartitions=1)
    return dd.from_delayed([dask.delayed(_as_meta)(p, meta) for p in parts], meta=meta,
                           verify_meta=False)


def _as_meta(frame, meta):
    # Error rows have no values: integer columns are pandas' nullable Int64, with <NA> there.
    return frame.astype(meta.dtypes.to_dict())
