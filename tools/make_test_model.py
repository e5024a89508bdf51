#!/usr/bin/python3
"""Writes small ONNX stand-ins for the segmentation model into a folder.

Every model takes the picture the engine feeds the real one: input "input", float32
[1, 3, 1024, 1024], planar R, G, B, each normalised as (v / 255 - mean) / std. The main model,
"matting_test.onnx", answers a predictable foreground map: it undoes the normalisation and gives
1 - min(R, G, B) per pixel, clipped to [0, 1], as float32 [1, 1, 1024, 1024]. White is
background (0); any saturated or dark colour is foreground (black and pure red give 1, mid grey
about 0.5). The variants change only what comes out, to exercise the engine's handling of it:

  matting_test_2ch.onnx     [1, 2, 1024, 1024]: the map, then its complement
  matting_test_512.onnx     [1, 1, 512, 512]: too few values
  matting_test_logits.onnx  (map - 0.5) * 20: logits instead of probabilities
  matting_test_nan.onnx     map / map: NaN where the map is 0 (white pixels)
  matting_test_i64.onnx     the map cast to int64
  matting_test_const.onnx   the map times 0: one constant value

Usage: make_test_model.py OUTPUT_DIR
"""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

MEAN = [0.485, 0.456, 0.406]
STD = [0.229, 0.224, 0.225]
SIDE = 1024
OPSET = 13


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name=name)


def base_nodes():
    """Nodes computing "map" ([1, 1, 1024, 1024] float) from "input"."""
    inits = [
        const("std", np.array(STD, dtype=np.float32).reshape(1, 3, 1, 1)),
        const("mean", np.array(MEAN, dtype=np.float32).reshape(1, 3, 1, 1)),
        const("one", np.array(1.0, dtype=np.float32)),
        const("zero", np.array(0.0, dtype=np.float32)),
    ]
    nodes = [
        helper.make_node("Mul", ["input", "std"], ["scaled"]),
        helper.make_node("Add", ["scaled", "mean"], ["rgb"]),
        helper.make_node("ReduceMin", ["rgb"], ["darkest"], axes=[1], keepdims=1),
        helper.make_node("Sub", ["one", "darkest"], ["raw"]),
        helper.make_node("Clip", ["raw", "zero", "one"], ["map"]),
    ]
    return nodes, inits


def model(out_type, out_shape, extra_nodes, extra_inits, final):
    nodes, inits = base_nodes()
    nodes += extra_nodes
    inits += extra_inits
    nodes.append(helper.make_node("Identity", [final], ["output"]))
    graph = helper.make_graph(
        nodes,
        "matting_test",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, SIDE, SIDE])],
        [helper.make_tensor_value_info("output", out_type, out_shape)],
        initializer=inits,
    )
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                          producer_name="brindlecove-tests")
    m.ir_version = 7
    onnx.checker.check_model(m, full_check=True)
    return m


def variants():
    f = TensorProto.FLOAT
    full = [1, 1, SIDE, SIDE]
    yield "matting_test.onnx", model(f, full, [], [], "map")
    yield "matting_test_2ch.onnx", model(
        f, [1, 2, SIDE, SIDE],
        [helper.make_node("Sub", ["one", "map"], ["inverse"]),
         helper.make_node("Concat", ["map", "inverse"], ["both"], axis=1)], [], "both")
    yield "matting_test_512.onnx", model(
        f, [1, 1, 512, 512],
        [helper.make_node("Slice", ["map", "starts", "ends", "axes"], ["corner"])],
        [const("starts", np.array([0, 0], dtype=np.int64)),
         const("ends", np.array([512, 512], dtype=np.int64)),
         const("axes", np.array([2, 3], dtype=np.int64))], "corner")
    yield "matting_test_logits.onnx", model(
        f, full,
        [helper.make_node("Sub", ["map", "half"], ["centred"]),
         helper.make_node("Mul", ["centred", "twenty"], ["logits"])],
        [const("half", np.array(0.5, dtype=np.float32)),
         const("twenty", np.array(20.0, dtype=np.float32))], "logits")
    yield "matting_test_nan.onnx", model(
        f, full, [helper.make_node("Div", ["map", "map"], ["ratio"])], [], "ratio")
    yield "matting_test_i64.onnx", model(
        TensorProto.INT64, full,
        [helper.make_node("Cast", ["map"], ["whole"], to=TensorProto.INT64)], [], "whole")
    yield "matting_test_const.onnx", model(
        f, full, [helper.make_node("Mul", ["map", "zero"], ["flat"])], [], "flat")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, m in variants():
        tmp = os.path.join(out_dir, name + ".tmp")
        onnx.save(m, tmp)
        os.replace(tmp, os.path.join(out_dir, name))


if __name__ == "__main__":
    main()
