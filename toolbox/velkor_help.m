function velkor_help(varargin)
%VELKOR_HELP Overview of the Velkor toolbox: what it does and where to start.
%   Velkor upscales grey, RGB and RGBA images, and stacks of frames, by any
%   positive scale or to a target size with trained patch regressors: the
%   image is enlarged bicubic, and for every patch a model adds the detail
%   it predicts (the shipped models are for x2, x3 and x4; other scales and
%   sizes are the model of the nearest scale and a bicubic resize). The work
%   runs in native MEX modules on all cores, in single precision, with the
%   same bits at every instruction-set level. Typing VELKOR_HELP prints this
%   page.
%
%   Getting started
%       addpath('/path/to/velkor/toolbox');   % not needed after "pkg load velkor"
%       velkor_setup;                          % the toolbox and the modules on the path
%       img2 = velkor_upscale(imread('photo.png'), 2);
%       velkor_demo                            % x2, x3 and x4 of a sample photograph, scored
%   When velkor_setup says the modules are missing, build them: velkor_build
%   in MATLAB or Octave, or "make build" at the repository root. Octave's
%   image package (pkg install -forge image, or Debian's octave-image; in
%   MATLAB the Image Processing Toolbox) is needed for training, evaluation
%   and the demo; velkor_upscale (any scale or target size),
%   velkor_upscale_folder and VelkorUpscaler work without it.
%
%   Set-up
%     velkor_setup      - Put the toolbox and its MEX modules on the path.
%     velkor_build      - Compile the MEX modules (in a repository checkout).
%     velkor_info       - The version, folders, instruction set, threads,
%                         image functions and default models in use.
%
%   Upscaling
%     velkor_upscale    - Upscale an image by any positive scale, to a
%                         target size [ROWS COLS], or with a model struct,
%                         file or shipped model's name.
%     velkor_upscale_folder - Upscale every image of a folder (or a list
%                         of files) into another folder, with progress.
%     VelkorUpscaler    - Keep one model's native upscaler for many images;
%                         displaying it shows the model's stages.
%
%   Models
%     velkor_train      - Learn a model (one stage or a cascade) from
%                         high-resolution photographs.
%     velkor_evaluate   - Score bicubic and a model by PSNR and SSIM on luma.
%     velkor_load_model - Load and check a model .mat file, or a default one.
%     velkor_save_model - Check a model and save it to a .mat file.
%
%   Building blocks
%     Velkor                 - The patch orientation transform.
%     VelkorSuperRes         - One stage's upscaling pass on an image that
%                              is already enlarged.
%     VelkorInstance         - What Velkor, VelkorSuperRes and VelkorUpscaler
%                              share: the module instance, ended on delete.
%     velkor_default_filters - The orientation filter bank of the default models.
%     velkor_apply_flags     - Apply orientation flags to many patches at once.
%
%   Model files
%     Three shipped models per scale, 'fast', 'default' and 'best'
%     (velkor_upscale(img, 2, 'Model', 'fast')). The default ones,
%     models/velkor_x2.mat, velkor_x3.mat and velkor_x4.mat (beside the
%     toolbox in the repository, inside it in the installed package), are
%     what velkor_upscale(IMG, SCALE) and VelkorUpscaler(SCALE) use; velkor_info lists those found. A model is a
%     struct of the fields that "help velkor_load_model" lists, written by
%     velkor_save_model in a format MATLAB and Octave both read.
%
%   More
%     "help NAME" for any function or class above; Contents.m lists them
%     all. Every error and warning has an identifier velkor:..., such as
%     velkor:missingMex, velkor:missingPackage, velkor:badImage or
%     velkor:badModel. In the repository, README.md is the short start and
%     docs/ the rest (docs/toolbox.md the toolbox and every error
%     identifier, docs/building.md building and the Octave package,
%     docs/models.md the model format and training); models/TRAINING.md
%     gives how the shipped models were made, their scores and times.
%
%   See also VELKOR_SETUP, VELKOR_UPSCALE, VELKOR_DEMO, VELKOR_INFO.

if nargin > 0
    error('velkor:usage', 'Usage: velkor_help (it takes no inputs; "help NAME" shows the help of NAME).');
end
help('velkor_help');
end
