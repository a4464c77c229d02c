% Velkor: fast, exact patch-based single-image super-resolution.
%
% Setup
%   velkor_help             - Overview of the toolbox: what it does and where to start.
%   velkor_setup            - Put the toolbox and its built MEX modules on the path.
%   velkor_build            - Compile the MEX modules with the mex command of MATLAB or Octave.
%   velkor_info             - The version, instruction set, threads and default models in use.
%
% Upscaling
%   velkor_upscale          - Upscale an image by a scale, to a target size, or with a model.
%   velkor_upscale_folder   - Upscale every image of a folder into another folder.
%   VelkorUpscaler          - Keep one model's native upscaler for many images.
%
% Models
%   velkor_train            - Learn a model from high-resolution photographs.
%   velkor_evaluate         - Score bicubic and a model by PSNR and SSIM on luma.
%   velkor_load_model       - Load and check a model .mat file (or a default model).
%   velkor_save_model       - Check and save a model to a .mat file.
%
% Building blocks
%   Velkor                  - Patch orientation transform (Velkor_interface_mex).
%   VelkorSuperRes          - One stage's upscaling pass (VelkorSuperRes_interface_mex).
%   VelkorInstance          - The native instance that Velkor, VelkorSuperRes and VelkorUpscaler hold.
%   velkor_default_filters  - The orientation filter bank of the default models.
%   velkor_apply_flags      - Apply orientation flags to many patches at once.
%
% Demo
%   velkor_demo             - Upscale a sample photograph at x2, x3 and x4 and show the gain.
%
% Every error has an identifier velkor:...; docs/toolbox.md lists them.
