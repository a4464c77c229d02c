# Make targets of the toolbox, included by the top-level Makefile, which
# defines the target "build" (the MEX modules in $(BUILD)/mex).
#   make demo     upscale the sample photograph at x2, x3, x4 (demo_output/)
#   make models   fetch the photographs and retrain the nine shipped models
#                 (three per scale: fast, default, best)
#   make evaluate score the default models against bicubic on the
#                 validation photographs
#   make photographs   only fetch and prepare the photographs (data/cache/)

VELKOR_TOOLBOX_ROOT := $(abspath $(dir $(lastword $(MAKEFILE_LIST)))..)
VELKOR_OCTAVE ?= octave-cli --no-gui --norc --no-history --quiet
VELKOR_BUILD_DIR = $(or $(BUILD),build)
VELKOR_MEX ?= $(abspath $(if $(filter /%,$(VELKOR_BUILD_DIR)),,$(VELKOR_TOOLBOX_ROOT)/)$(VELKOR_BUILD_DIR)/mex)

.PHONY: demo models evaluate photographs

demo: build
	cd $(VELKOR_TOOLBOX_ROOT) && VELKOR_MEX_DIR=$(VELKOR_MEX) \
	  $(VELKOR_OCTAVE) --eval "addpath('toolbox'); velkor_demo"

photographs:
	$(VELKOR_TOOLBOX_ROOT)/data/fetch_photographs.sh

models: build photographs
	cd $(VELKOR_TOOLBOX_ROOT) && VELKOR_MEX_DIR=$(VELKOR_MEX) \
	  $(VELKOR_OCTAVE) models/train_default_models.m

evaluate: build photographs
	cd $(VELKOR_TOOLBOX_ROOT) && VELKOR_MEX_DIR=$(VELKOR_MEX) \
	  $(VELKOR_OCTAVE) models/evaluate_default_models.m
