#!/usr/bin/env python3
# Projection uncertainty of a calibration: tqcvtools.projection_uncertainty against mrcal's
# projection_uncertainty on the same corners, the same lens model and the same corner noise.
# Prints both and their ratio; run by hand, never by ctest:
#
#   PYTHONPATH=build/python /usr/bin/python3 bench/bench_uncertainty.py [--noise GREY] [--seed N]
#
# The views are the bundled renders (samples/board, 9 x 6 board of 25 mm squares) with Gaussian
# sensor noise added, so that the corners scatter as a photograph's do. tqcvtools finds and
# refines the corners and calibrates (OpenCV's five-coefficient model); mrcal is then given the
# same corners and, as its start, the same camera and board poses (LENSMODEL_OPENCV5, every
# intrinsic and pose optimised, no outlier rejection, no regularisation, so that both solve the
# same least-squares problem) and the same corner noise per axis (tqcvtools': sqrt(N rms^2 /
# (2N - P))). Both report the worst-direction standard deviation of the projection of a point
# held fixed relative to the boards, at infinity and at 1 m.
import argparse
import glob
import os
import sys

import numpy as np

import cv2

try:
    import tqcvtools
except ImportError:
    sys.exit("bench_uncertainty: tqcvtools not importable; run with PYTHONPATH=BUILD/python")
try:
    import mrcal
except ImportError:
    sys.exit("bench_uncertainty: mrcal not importable; apt-get install python3-mrcal")

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PATTERN = (9, 6)
SQUARE = 25.0


def corners_of(noise, seed):
    rng = np.random.default_rng(seed)
    views = []
    size = None
    for path in sorted(glob.glob(os.path.join(ROOT, "samples", "board", "view-*.png"))):
        grey = cv2.imread(path, cv2.IMREAD_GRAYSCALE).astype(np.float64)
        noisy = np.clip(grey + rng.normal(0, noise, grey.shape), 0, 255).astype(np.uint8)
        found = tqcvtools.detect_board(noisy, PATTERN)
        if found.found:
            views.append(np.asarray(found.corners, np.float64))
            size = (grey.shape[1], grey.shape[0])
    return views, size


def mrcal_model(views, size, calibration):
    k = calibration.camera_matrix
    intrinsics = np.array([[k[0, 0], k[1, 1], k[0, 2], k[1, 2], *calibration.distortion[:5]]])
    frames = np.hstack([calibration.rotations, calibration.translations])
    observations = np.ones((len(views), PATTERN[1], PATTERN[0], 3))
    for i, v in enumerate(views):
        observations[i, :, :, :2] = v.reshape(PATTERN[1], PATTERN[0], 2)
    inputs = dict(
        intrinsics=intrinsics, extrinsics_rt_fromref=np.zeros((0, 6)), frames_rt_toref=frames,
        points=None, observations_board=observations,
        indices_frame_camintrinsics_camextrinsics=np.array(
            [[i, 0, -1] for i in range(len(views))], dtype=np.int32),
        observations_point=None, indices_point_camintrinsics_camextrinsics=None,
        lensmodel="LENSMODEL_OPENCV5", imagersizes=np.array([size], dtype=np.int32),
        calibration_object_spacing=SQUARE, do_optimize_intrinsics_core=True,
        do_optimize_intrinsics_distortions=True, do_optimize_extrinsics=True,
        do_optimize_frames=True, do_optimize_calobject_warp=False,
        do_apply_outlier_rejection=False, do_apply_regularization=False, verbose=False)
    stats = mrcal.optimize(**inputs)
    return mrcal.cameramodel(optimization_inputs=inputs, icam_intrinsics=0), stats


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--noise", type=float, default=2.0, help="sensor noise, grey levels")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    views, size = corners_of(args.noise, args.seed)
    calibration = tqcvtools.calibrate(views, PATTERN, SQUARE, size)
    n, p = sum(len(v) for v in views), 9 + 6 * len(views)
    sigma = calibration.rms * np.sqrt(n / (2.0 * n - p))
    model, stats = mrcal_model(views, size, calibration)
    mk = model.intrinsics()[1]
    print("%d views of the bundled board with noise %.1f grey levels; %d corners; corner noise "
          "%.4f px an axis (tqcvtools' RMS %.4f px a corner; mrcal's fit RMS %.4f px an axis)."
          % (len(views), args.noise, n, sigma, calibration.rms, stats["rms_reproj_error__pixels"]))
    print("Camera: tqcvtools fx %.3f fy %.3f cx %.3f cy %.3f; mrcal fx %.3f fy %.3f cx %.3f cy %.3f."
          % (*np.diag(calibration.camera_matrix)[:2], *calibration.camera_matrix[:2, 2], *mk[:4]))
    print("Worst-direction standard deviation of the projection, px; ratio tqcvtools / mrcal.\n")
    w, h = size
    pixels = [("centre", ((w - 1) / 2, (h - 1) / 2)), ("(20, 20)", (20, 20)),
              ("(w/4, h/4)", (w / 4, h / 4)), ("(3w/4, h/2)", (3 * w / 4, h / 2)),
              ("top left", (0, 0)), ("top right", (w - 1, 0)), ("bottom left", (0, h - 1)),
              ("bottom right", (w - 1, h - 1))]
    print("| point | distance | tqcvtools | mrcal | ratio |")
    print("|---|---:|---:|---:|---:|")
    for distance in (0.0, 1000.0):
        ours = tqcvtools.projection_uncertainty(calibration, [q for _, q in pixels], distance)
        for (name, q), mine in zip(pixels, ours):
            ray = mrcal.unproject(np.array(q, float), *model.intrinsics(), normalize=True)
            peer = mrcal.projection_uncertainty(ray * (distance or 1.0), model,
                                                atinfinity=distance == 0,
                                                what="worstdirection-stdev",
                                                observed_pixel_uncertainty=sigma)
            print("| %s | %s | %.4f | %.4f | %.3f |"
                  % (name, "infinity" if distance == 0 else "%g mm" % distance, mine, peer,
                     mine / peer))


if __name__ == "__main__":
    main()
