classdef Velkor < handle
    %VELKOR Patch orientation transform (wraps the MEX module Velkor_interface_mex).
    %   T = VELKOR(SIDE, FILTERS) builds a transform for square patches of
    %   SIDE x SIDE pixels. FILTERS is a real single 3 x SIDE^2 filter bank:
    %   row k holds filter k laid out as a patch (column-major). The responses
    %   r0, r1, r2 of a patch to the three filters decide its four flags:
    %   transpose (|r1| > |r0|), negate (r2 < 0), mirror left-right and mirror
    %   up-down (signs of the two gradient responses after the first two flags).
    %
    %   Methods:
    %     d = T.getDim()                      patch size SIDE^2, int32
    %     s = T.getSide()                     patch side SIDE, int32
    %     f = T.obtainTransfElement(p)        4 x 1 logical flags of patch p
    %                                         (transpose, negate, flipLeftRight,
    %                                         flipUpDown)
    %     q = T.applyTransfElement(f, p)      p with the flags f applied
    %     p = T.revertTransfElement(f, q)     q with the flags f undone
    %     [Q, F] = T.applyTransfPar(P)        every column of P (dim x N single)
    %                                         brought to canonical orientation,
    %                                         with its flags in F (4 x N logical)
    %     T.delete()                          ends the instance (also when T is
    %                                         cleared); calling it twice is harmless
    %
    %   Patches are SIDE^2 single values (a column); flags are 4 logical values.
    %   Inputs are passed to the module as given: convert patches with single()
    %   and flags with logical() first.
    %
    %   Errors of the module pass through unchanged, for example when a
    %   patch is not single. A method of a deleted instance raises the error
    %   'velkor:deleted'.
    %
    %   Example:
    %       T = Velkor(5, velkor_default_filters(5));
    %       p = single(magic(5)); p = p(:);
    %       f = T.obtainTransfElement(p);
    %       q = T.applyTransfElement(f, p);
    %       isequal(T.revertTransfElement(f, q), p)   % true
    %
    %   See also VELKORSUPERRES, VELKOR_DEFAULT_FILTERS, VELKOR_SETUP.

    properties (Access = private)
        mexHandle = [];   % uint64 handle of the module instance; empty when none
    end

    methods
        function obj = Velkor(side, filters)
            velkor_require_mex('Velkor_interface_mex');
            if nargin ~= 2
                error('velkor:usage', 'Usage: T = Velkor(side, filters).');
            end
            obj.mexHandle = Velkor_interface_mex('new', side, filters);
        end

        function delete(obj)
            % Ends the module instance once; later calls and a failed
            % constructor (no handle) do nothing.
            if ~isempty(obj.mexHandle)
                h = obj.mexHandle;
                obj.mexHandle = [];
                Velkor_interface_mex('delete', h);
            end
        end

        function d = getDim(obj)
            d = Velkor_interface_mex('getDim', obj.live_handle());
        end

        function s = getSide(obj)
            s = Velkor_interface_mex('getSide', obj.live_handle());
        end

        function flags = obtainTransfElement(obj, patch)
            flags = Velkor_interface_mex('obtainTransfElement', obj.live_handle(), patch);
        end

        function out = applyTransfElement(obj, flags, patch)
            out = Velkor_interface_mex('applyTransfElement', obj.live_handle(), flags, patch);
        end

        function out = revertTransfElement(obj, flags, patch)
            out = Velkor_interface_mex('revertTransfElement', obj.live_handle(), flags, patch);
        end

        function [out, flags] = applyTransfPar(obj, patches)
            [out, flags] = Velkor_interface_mex('applyTransfPar', obj.live_handle(), patches);
        end
    end

    methods (Access = private)
        function h = live_handle(obj)
            if isempty(obj.mexHandle)
                error('velkor:deleted', 'This Velkor instance has been deleted.');
            end
            h = obj.mexHandle;
        end
    end
end
