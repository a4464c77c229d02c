classdef Velkor < VelkorInstance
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
    %   The shapes and finiteness of the inputs are checked first (the
    %   error 'velkor:badInput'): SIDE a whole number in 1..1000, FILTERS
    %   3 x SIDE^2, a patch a vector of SIDE^2 values, P SIDE^2 x N, FLAGS
    %   4 values, and no NaN or Inf. The classes are left to the module:
    %   convert patches and filters with single() and flags with logical()
    %   first; the module's errors (identifier 'velkor:badInput', for
    %   example when a patch is not single) pass through unchanged. A
    %   method of a deleted instance raises the error 'velkor:deleted'.
    %
    %   Example:
    %       T = Velkor(5, velkor_default_filters(5));
    %       p = single(magic(5)); p = p(:);
    %       f = T.obtainTransfElement(p);
    %       q = T.applyTransfElement(f, p);
    %       isequal(T.revertTransfElement(f, q), p)   % true
    %
    %   See also VELKORSUPERRES, VELKOR_DEFAULT_FILTERS, VELKOR_SETUP.

    % Public and hidden, for the reason given at the properties of VelkorInstance.
    properties (Hidden)
        side = [];        % the patch side, kept for disp (also after delete)
    end

    methods
        function obj = Velkor(side, filters)
            velkor_require_mex('Velkor_interface_mex');
            if nargin ~= 2
                error('velkor:usage', 'Usage: T = Velkor(side, filters).');
            end
            if ~isnumeric(side) || ~isscalar(side) || ~isreal(side) || ~isfinite(side) || ...
                    side < 1 || side ~= fix(side) || side > 1000
                error('velkor:badInput', 'Velkor: SIDE must be a whole number in 1..1000.');
            end
            velkor_check_array(filters, 'Velkor', 'FILTERS', [3, side ^ 2], ...
                               'one filter of SIDE^2 values per row');
            obj.attach(@Velkor_interface_mex, Velkor_interface_mex('new', side, filters));
            obj.side = double(side);
        end

        function d = getDim(obj)
            %GETDIM The number of values of a patch, SIDE^2, as int32.
            d = Velkor_interface_mex('getDim', obj.liveHandle());
        end

        function s = getSide(obj)
            %GETSIDE The patch side SIDE, as int32.
            s = Velkor_interface_mex('getSide', obj.liveHandle());
        end

        function flags = obtainTransfElement(obj, p)
            %OBTAINTRANSFELEMENT The 4 x 1 logical flags of the patch P (SIDE^2 single values).
            h = obj.liveHandle();
            if nargin < 2
                error('velkor:usage', 'Usage: flags = T.obtainTransfElement(p).');
            end
            obj.check_patch(p, 'obtainTransfElement');
            flags = Velkor_interface_mex('obtainTransfElement', h, p);
        end

        function out = applyTransfElement(obj, flags, p)
            %APPLYTRANSFELEMENT The patch P with the 4 flags FLAGS applied (transpose, negate, mirrors).
            h = obj.liveHandle();
            if nargin < 3
                error('velkor:usage', 'Usage: q = T.applyTransfElement(flags, p).');
            end
            velkor_check_array(flags, 'Velkor.applyTransfElement', 'FLAGS', 4, 'four flags');
            obj.check_patch(p, 'applyTransfElement');
            out = Velkor_interface_mex('applyTransfElement', h, flags, p);
        end

        function out = revertTransfElement(obj, flags, q)
            %REVERTTRANSFELEMENT The patch Q with the 4 flags FLAGS undone.
            h = obj.liveHandle();
            if nargin < 3
                error('velkor:usage', 'Usage: p = T.revertTransfElement(flags, q).');
            end
            velkor_check_array(flags, 'Velkor.revertTransfElement', 'FLAGS', 4, 'four flags');
            obj.check_patch(q, 'revertTransfElement');
            out = Velkor_interface_mex('revertTransfElement', h, flags, q);
        end

        function [out, flags] = applyTransfPar(obj, P)
            %APPLYTRANSFPAR Every column of P (SIDE^2 x N single) in canonical orientation, and its flags (4 x N).
            h = obj.liveHandle();
            if nargin < 2
                error('velkor:usage', 'Usage: [Q, F] = T.applyTransfPar(P).');
            end
            velkor_check_array(P, 'Velkor.applyTransfPar', 'P', [double(obj.getSide()) ^ 2, NaN], ...
                               'one patch of SIDE^2 values per column');
            [out, flags] = Velkor_interface_mex('applyTransfPar', h, P);
        end
    end

    % Hidden rather than private, for the reason given in VelkorInstance.
    methods (Hidden)
        function show(obj)
            % What disp shows: the patch side and size.
            fprintf('  Velkor: patch orientation transform of %d x %d patches (%d values)\n', ...
                    obj.side, obj.side, obj.side ^ 2);
        end

        function check_patch(obj, p, method)
            % One patch: a vector of SIDE^2 finite values.
            velkor_check_array(p, ['Velkor.' method], 'the patch', double(obj.getSide()) ^ 2, ...
                               'SIDE^2 values');
        end
    end
end
