// A page image turned by quarter turns inside a box as large as the turned page. A CSS rotation
// alone leaves the layout box unturned, so a turned page sticks out past the scroll area's left or
// top edge where no scrolling reaches; here the box is the turned page, and every edge scrolls.
import { useState, type CSSProperties, type ReactNode, type Ref } from 'react';

export interface TurnedPageProps {
  src: string;
  alt: string;
  /** Clockwise, in degrees: 0, 90, 180 or 270. */
  rotation: number;
  /** The CSS width of the turned page as shown (the box the scroll area sees). */
  width: string;
  /** The page's size in pixels when known; the image's own size wins once it has loaded. */
  pageWidth?: number;
  pageHeight?: number;
  className?: string;
  style?: CSSProperties;
  boxRef?: Ref<HTMLDivElement>;
  testId?: string;
  /** Told the image's own size once it has loaded. */
  onSize?: (width: number, height: number) => void;
  /** Drawn over the page in its own (unturned) coordinates, turning with it. */
  children?: ReactNode;
}

/** Whether a rotation lays the page on its side. */
export function onItsSide(rotation: number): boolean {
  return ((Math.round(rotation / 90) % 4) + 4) % 2 === 1;
}

/** Width over height of the page as shown after turning. */
export function turnedAspect(pageWidth: number, pageHeight: number, rotation: number): number {
  const w = pageWidth > 0 ? pageWidth : 1000;
  const h = pageHeight > 0 ? pageHeight : 1414;
  return onItsSide(rotation) ? h / w : w / h;
}

export function TurnedPage({ src, alt, rotation, width, pageWidth = 0, pageHeight = 0, className = '', style, boxRef, testId, onSize, children }: TurnedPageProps) {
  const [natural, setNatural] = useState<{ w: number; h: number } | null>(null);
  const w = natural?.w ?? pageWidth;
  const h = natural?.h ?? pageHeight;
  const side = onItsSide(rotation);
  const aspect = turnedAspect(w, h, rotation);
  // On its side, the unturned page is as wide as the box is high: the box's height over its width.
  const innerWidth = side ? `${(100 / aspect).toFixed(4)}%` : '100%';
  return (
    <div
      ref={boxRef}
      className={`relative shrink-0 ${className}`}
      style={{ ...style, width, aspectRatio: `${aspect}` }}
      data-testid={testId}
      data-rotation={rotation}
    >
      <div className="absolute top-1/2 left-1/2" style={{ width: innerWidth, transform: `translate(-50%, -50%) rotate(${rotation}deg)` }} data-testid={testId ? `${testId}-page` : undefined}>
        <img
          src={src}
          alt={alt}
          draggable={false}
          className="block h-auto w-full"
          onLoad={(event) => {
            const img = event.currentTarget;
            if (img.naturalWidth > 0 && img.naturalHeight > 0) {
              setNatural({ w: img.naturalWidth, h: img.naturalHeight });
              onSize?.(img.naturalWidth, img.naturalHeight);
            }
          }}
        />
        {children}
      </div>
    </div>
  );
}
